#pragma once
// Named blocks of a style sheet: the body of every block whose selector ends in "#name {" is kept under
// that name, so widgets can compose their style sheets at run time from named pieces.
#include <QMap>
#include <QRegExp>
#include <QString>

class StyleManager {
 public:
  // Adds the named blocks of the text; a block replaces a stored one of the same name.
  void parseStyleSheet(const QString& text) {
    const QRegExp opener(QStringLiteral("\\#-?[_a-zA-Z]+[_a-zA-Z0-9-]*\\s*\\{"));
    int pos = 0;
    while (true) {
      const int at = opener.indexIn(text, pos);
      if (at < 0) return;
      const QString matched = opener.cap(0);
      const QString name = matched.mid(1, matched.size() - 2).trimmed();
      const int bodyStart = at + matched.size();
      const int close = text.indexOf(QLatin1Char('}'), bodyStart);
      const int bodyEnd = close < 0 ? text.size() : close;
      QString body = text.mid(bodyStart, bodyEnd - bodyStart).trimmed();
      body.remove(QLatin1Char('\n'));
      styles.insert(name, body);
      if (close < 0) return;
      pos = close;
    }
  }

  // The body stored under the name; empty when there is none.
  QString findStyle(const QString& name) const { return styles.value(name); }

  // Whether both share one store (copies share until one side changes).
  bool sharesDataWith(const StyleManager& other) const { return styles.isSharedWith(other.styles); }

 private:
  QMap<QString, QString> styles;
};

#pragma once
// Named blocks of a style sheet: the body of every block whose selector ends in "#name {" is kept under
// that name, so widgets can compose their style sheets at run time from named pieces.
#include <QCoreApplication>
#include <QHash>
#include <QMap>
#include <QRegExp>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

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

  // The dynamic property by which every widget names the theme in effect ("dark", "day").
  static constexpr const char* THEME_PROPERTY = "scanoraTheme";

  // The sheet with every rule limited to widgets whose theme property is `theme`: "S" becomes
  // "S[scanoraTheme=\"day\"]", the attribute joining the last compound before its pseudo-states. Both themes'
  // sheets then stand in one sheet and a switch changes the property, not the sheet. Every selector gains one
  // attribute, so the rules of one sheet keep their order of precedence.
  static QString forTheme(const QString& sheet, const QString& theme) {
    const QString attribute = QStringLiteral("[%1=\"%2\"]").arg(QLatin1String(THEME_PROPERTY), theme);
    QString text = sheet;
    QRegExp comment(QStringLiteral("/\\*.*\\*/"));
    comment.setMinimal(true);
    text.remove(comment);
    QString out;
    int pos = 0;
    while (true) {
      const int open = text.indexOf(QLatin1Char('{'), pos);
      if (open < 0) break;
      int close = text.indexOf(QLatin1Char('}'), open);
      if (close < 0) close = text.size();
      QStringList selectors;
      for (const QString& part : splitSelectors(text.mid(pos, open - pos))) {
        const QString s = part.trimmed();
        if (s.isEmpty()) continue;
        const int at = attributeSpot(s);
        selectors << s.left(at) + attribute + s.mid(at);
      }
      if (!selectors.isEmpty())
        out += selectors.join(QStringLiteral(", ")) + QLatin1Char(' ') + text.mid(open, close - open) +
               QStringLiteral("}\n");
      pos = close + 1;
      if (pos >= text.size()) break;
    }
    return out;
  }

  // The theme the application names on its widgets ("dark", "day"), held in its own THEME_PROPERTY; empty while
  // it names none (one theme's sheet at a time).
  static QString applicationTheme() {
    return qApp ? qApp->property(THEME_PROPERTY).toString() : QString();
  }

  // A widget's own sheet for the theme in effect. While the application names the theme on its widgets, both
  // themes' sheets limited to their theme: the text stays the same across a switch, which restyles the widget by
  // its property alone. Otherwise the sheet of the theme in effect.
  static QString forThemes(const QString& dark, const QString& day, bool dayLight) {
    if (applicationTheme().isEmpty()) return dayLight ? day : dark;
    static QHash<QString, QString> made;  // rows ask for the same few sheets again and again
    const QString key = dark + QChar(0) + day;
    auto it = made.constFind(key);
    if (it == made.constEnd())
      it = made.insert(key, forTheme(dark, QStringLiteral("dark")) + forTheme(day, QStringLiteral("day")));
    return *it;
  }

  // Sets the widget's own sheet unless it holds that text already (setting the same text restyles the widget and
  // everything in it again).
  static void setSheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
  }

  // Whether both share one store (copies share until one side changes).
  bool sharesDataWith(const StyleManager& other) const { return styles.isSharedWith(other.styles); }

 private:
  // Calls f(index, character) for each character outside brackets, parentheses and quotes.
  template <typename F>
  static void forEachTopLevel(const QString& text, F&& f) {
    int depth = 0;
    QChar quote;
    for (int i = 0; i < text.size(); ++i) {
      const QChar c = text.at(i);
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
      } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
        quote = c;
      } else if (c == QLatin1Char('[') || c == QLatin1Char('(')) {
        ++depth;
      } else if (c == QLatin1Char(']') || c == QLatin1Char(')')) {
        --depth;
      } else if (depth == 0) {
        f(i, c);
      }
    }
  }

  // The selectors of a list, split at the commas outside brackets, parentheses and quotes.
  static QStringList splitSelectors(const QString& list) {
    QStringList parts;
    int from = 0;
    forEachTopLevel(list, [&](int i, QChar c) {
      if (c != QLatin1Char(',')) return;
      parts << list.mid(from, i - from);
      from = i + 1;
    });
    parts << list.mid(from);
    return parts;
  }

  // Where an attribute joins the selector's last compound: before its first pseudo-state or sub-control.
  static int attributeSpot(const QString& selector) {
    int spot = -1;
    forEachTopLevel(selector, [&](int i, QChar c) {
      if (c.isSpace() || c == QLatin1Char('>') || c == QLatin1Char('+') || c == QLatin1Char('~'))
        spot = -1;  // a new compound begins
      else if (c == QLatin1Char(':') && spot < 0)
        spot = i;
    });
    return spot < 0 ? selector.size() : spot;
  }

  QMap<QString, QString> styles;
};

#pragma once
// Value conversions of the settings tree: texts unchanged, floating point in the shortest form that reads back
// exactly, everything else through the tree library's stream translator in the classic locale.
#include <string>
#include <type_traits>

#include <boost/optional.hpp>
#include <boost/property_tree/id_translator.hpp>
#include <boost/property_tree/stream_translator.hpp>

namespace solvane {
namespace settings_detail {

// Shortest round-trip text of a float or double ("0.1", "1e+20", "nan", "-inf").
std::string formatFloat(float v);
std::string formatDouble(double v);
// Reads what the stream translator reads, and "nan", "inf", "infinity" in any case with an optional sign.
boost::optional<float> parseFloat(const std::string& text);
boost::optional<double> parseDouble(const std::string& text);

template <typename F>
struct FloatTranslator {
  using internal_type = std::string;
  using external_type = F;
  boost::optional<F> get_value(const std::string& text) const {
    if constexpr (std::is_same_v<F, float>)
      return parseFloat(text);
    else
      return parseDouble(text);
  }
  boost::optional<std::string> put_value(const F& v) const {
    if constexpr (std::is_same_v<F, float>)
      return formatFloat(v);
    else
      return formatDouble(v);
  }
};

template <typename T, typename Enable = void>
struct TranslatorFor {
  using type = boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;
};
template <>
struct TranslatorFor<std::string> {
  using type = boost::property_tree::id_translator<std::string>;
};
template <>
struct TranslatorFor<float> {
  using type = FloatTranslator<float>;
};
template <>
struct TranslatorFor<double> {
  using type = FloatTranslator<double>;
};

template <typename T>
using Translator = typename TranslatorFor<T>::type;

}  // namespace settings_detail
}  // namespace solvane

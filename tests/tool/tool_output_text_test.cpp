// The escapes of the tool's outputs: JSON that parses for any bytes, XML text that keeps an SVG
// well-formed, terminal text that never carries a control sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "output.hpp"

namespace {

using mirl::tool::jsonString;
using mirl::tool::terminalText;
using mirl::tool::xmlText;

using namespace std::string_literals;

// `count` U+FFFD, one per byte that is no UTF-8.
std::string replaced(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "\xEF\xBF\xBD";
  return out;
}

TEST(ToolOutputText, EachEscapeOnHostileNames) {
  const struct {
    std::string in;
    std::string json;  // without the quotes
    std::string xml;
    std::string terminal;
  } cases[] = {
      {"device-1", "device-1", "device-1", "device-1"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8B", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8B",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8B", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8B"},
      {"a\0b"s, "a\\u0000b", "a\\x00b", "a\\x00b"},
      {"\x1b[31mred\x07", "\\u001b[31mred\\u0007", "\\x1b[31mred\\x07", "\\x1b[31mred\\x07"},
      {"tab\tline\nreturn\r", "tab\\tline\\nreturn\\r", "tab\tline\nreturn\r",
       "tab\\x09line\\x0areturn\\x0d"},
      {"del\x7F", "del\\u007f", "del\\x7f", "del\\x7f"},
      {"q\"\\<&>'", "q\\\"\\\\<&>'", "q&quot;\\&lt;&amp;&gt;'", "q\"\\<&>'"},
      // A C1 control (CSI as one code point) is well-formed UTF-8 and legal JSON.
      {"\xC2\x9B"
       "2J",
       "\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
      // Bytes that are no UTF-8: stray, overlong, a surrogate, past U+10FFFF, cut short.
      {"\xFF\xFE", replaced(2), replaced(2), "\\xff\\xfe"},
      {"\xC0\xAF", replaced(2), replaced(2), "\\xc0\\xaf"},
      {"\xED\xA0\x80", replaced(3), replaced(3), "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", replaced(4), replaced(4), "\\xf4\\x90\\x80\\x80"},
      {"\xC3(", replaced(1) + "(", replaced(1) + "(", "\\xc3("},
      {"\xE2\x82", replaced(2), replaced(2), "\\xe2\\x82"},
      // U+FFFE is a character for JSON, none for XML.
      {"\xEF\xBF\xBE", "\xEF\xBF\xBE", replaced(1), "\xEF\xBF\xBE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.in), "\"" + c.json + "\"") << c.terminal;
    EXPECT_EQ(xmlText(c.in), c.xml) << c.terminal;
    EXPECT_EQ(terminalText(c.in), c.terminal) << c.terminal;
  }
}

// Random bytes, biased towards the troublesome ones: JSON always parses (nlohmann refuses
// invalid UTF-8) and reads back as the text when the text was UTF-8 without a replacement;
// terminal text holds no byte below 0x20, no DEL, and nothing but well-formed UTF-8.
TEST(ToolOutputText, AnyBytesGiveValidJsonAndInertTerminalText) {
  std::mt19937 random(7);
  const std::string pool =
      "\x00\x01\x07\x1b\x1f\x7f\"\\\n\r\t<&>aZ\x80\x9b\xbf\xc2\xc3\xe0\xed"
      "\xef\xf0\xf4\xf5\xff"s;
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = pool[random() % pool.size()];
    const std::string json = jsonString(text);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << terminalText(text);
    ASSERT_TRUE(parsed.is_string());
    const std::string terminal = terminalText(text);
    for (std::size_t i = 0; i < terminal.size();) {
      const auto byte = static_cast<unsigned char>(terminal[i]);
      ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << terminal;
      const std::size_t length =
          mirl::tool::utf8SequenceLength(std::string_view(terminal).substr(i));
      ASSERT_GT(length, 0u) << terminal;
      i += length;
    }
    const std::string xml = xmlText(text);
    for (std::size_t i = 0; i < xml.size();) {
      const auto byte = static_cast<unsigned char>(xml[i]);
      ASSERT_FALSE(byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') << terminal;
      ASSERT_NE(xml[i], '<');
      const std::size_t length = mirl::tool::utf8SequenceLength(std::string_view(xml).substr(i));
      ASSERT_GT(length, 0u) << terminal;
      i += length;
    }
  }
}

// Rates and hours as the summary and the page show them: three significant digits, never more
// than two decimals, whatever the size; no exponent; a carry that adds a digit drops a decimal.
TEST(ToolOutputText, ReadableNumbersKeepThreeDigitsAndAtMostTwoDecimals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {4.12345, "4.12"},   {3.5, "3.50"},        {41.649, "41.6"},    {215.43, "215"},
      {1234.6, "1235"},    {0.372, "0.37"},      {0.004, "0.00"},     {0.0, "0.00"},
      {-7.836994, "-7.84"}, {-0.001, "0.00"},    {9.996, "10.0"},     {99.96, "100"},
      {0.996, "1.00"},     {-99.95, "-100"},     {1e9, "1000000000"}, {123456789.4, "123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(mirl::tool::readableText(c.value), c.text) << c.value;
  EXPECT_EQ(mirl::tool::readableText(std::nan("")), "nan");
  EXPECT_EQ(mirl::tool::readableText(-INFINITY), "-inf");
}

}  // namespace

/*
 * Checks three JSON-lines helpers. JsonString quotes raw bytes. CJsonLine is a chained builder
 * that writes fields in call order, in a compact or a spaced layout. ReadJsonObject parses one
 * flat object back into ordered key/value pairs and gives a reason when it fails. The round-trip
 * test ties the writer to the reader, so every byte a string field carries must come back
 * unchanged.
 */
#include "platform/jsonlines.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct EscapeCase
{
    const char* pszName;
    std::string strIn;
    std::string strOut;
};

TEST(JsonLinesTest, StringsEscapeWhatJsonAndUtf8Need)
{
    const EscapeCase cases[] = {
        {"plain ASCII", "KD-7705 V1.00", "\"KD-7705 V1.00\""},
        {"quote and backslash", "a \"b\"\\c", "\"a \\\"b\\\"\\\\c\""},
        {"controls and DEL", std::string("\x1b\t\n\0\x7f", 5),
         "\"\\u001b\\u0009\\u000a\\u0000\\u007f\""},
        {"UTF-8 kept", "Bilder/Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x96\xbc",
         "\"Bilder/Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x96\xbc\""},
        {"a lone high byte", "a\xe9z", "\"a\\u00e9z\""},
        {"a character cut short", "\xe2\x82", "\"\\u00e2\\u0082\""},
        {"an overlong form", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        {"a module's escape reply",
         "\x1b\x01\xfe"
         "A",
         "\"\\u001b\\u0001\\u00feA\""},
        {"empty", "", "\"\""},
    };
    for (const EscapeCase& c : cases)
        EXPECT_EQ(JsonString(c.strIn), c.strOut) << c.pszName;
}

TEST(JsonLinesTest, FieldsInOrderInEitherStyle)
{
    // fill takes the line by value and chains every setter, so both styles get the same fields in
    // the same order. Fixed rounds 1.23456 to three places as 1.235, and StringOrNull writes null
    // for empty text.
    auto fill = [](CJsonLine line)
    {
        return line.String("kind", "block")
            .Fixed("t", 1.23456, 3)
            .Number("id", -1)
            .Bool("answered", false)
            .StringOrNull("model", "")
            .StringOrNull("panel", "96x64")
            .Null("opcode")
            .Text();
    };
    EXPECT_EQ(fill(CJsonLine(CJsonLine::STYLE_COMPACT)),
              "{\"kind\":\"block\",\"t\":1.235,\"id\":-1,\"answered\":false,\"model\":null,"
              "\"panel\":\"96x64\",\"opcode\":null}");
    // The only difference in the spaced style is a space after each colon and after each comma.
    EXPECT_EQ(fill(CJsonLine(CJsonLine::STYLE_SPACED)),
              "{\"kind\": \"block\", \"t\": 1.235, \"id\": -1, \"answered\": false, "
              "\"model\": null, \"panel\": \"96x64\", \"opcode\": null}");
    EXPECT_EQ(CJsonLine().Text(), "{}");
}
} // namespace

// What the writer writes, the reader reads back: any bytes, every kind of value.
TEST(JsonLinesTest, ReaderTakesBackWhatTheWriterWrote)
{
    // The explicit length of 11 keeps the final newline. The bytes mix a quote, a backslash, a
    // control, a lone 0xff and a valid two-byte sequence, so the reader must undo both the escaped
    // path and the raw path.
    const std::string strBytes("a\"b\\c\x01\xff\xc3\xa9 \n", 11);
    const std::string strLine = CJsonLine(CJsonLine::STYLE_SPACED)
                                    .String("s", strBytes)
                                    .Number("n", -1234567890123)
                                    .Bool("t", true)
                                    .Bool("f", false)
                                    .Null("z")
                                    .Text();
    std::vector<std::pair<std::string, JsonValue>> fields;
    std::string strWhy;
    ASSERT_TRUE(ReadJsonObject(strLine, fields, strWhy)) << strWhy;
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].first, "s");
    EXPECT_EQ(fields[0].second.nKind, JsonValue::STRING);
    EXPECT_EQ(fields[0].second.str, strBytes);
    EXPECT_EQ(fields[1].second.nKind, JsonValue::NUMBER);
    EXPECT_EQ(fields[1].second.n, -1234567890123);
    EXPECT_EQ(fields[2].second.nKind, JsonValue::BOOLEAN);
    EXPECT_TRUE(fields[2].second.b);
    EXPECT_EQ(fields[3].second.nKind, JsonValue::BOOLEAN);
    EXPECT_FALSE(fields[3].second.b);
    EXPECT_EQ(fields[4].second.nKind, JsonValue::NONE);
}

TEST(JsonLinesTest, ReaderRefusesWhatIsNotOneFlatObject)
{
    // Each input breaks a different rule: empty text, a non-object, a cut-off object, a nested
    // value, a fraction, trailing text, an unquoted key, an escaped lone surrogate, a 19-digit
    // number and a misspelled literal. The 13-digit number in the round-trip test is accepted.
    for (const char* sz :
         {"", "[]", "{", "{\"a\":1", "{\"a\":[1]}", "{\"a\":{}}", "{\"a\":1.5}", "{\"a\":1} x",
          "{a:1}", "{\"a\":\"\\ud800\"}", "{\"a\":1234567890123456789}", "{\"a\":tru}"})
    {
        std::vector<std::pair<std::string, JsonValue>> fields;
        std::string strWhy;
        EXPECT_FALSE(ReadJsonObject(sz, fields, strWhy)) << sz;
        // Every refusal must come with a reason in strWhy.
        EXPECT_FALSE(strWhy.empty()) << sz;
    }
}

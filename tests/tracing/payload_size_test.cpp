/*
 * Checks that CorrectPayloadSize reads the Text3 field, rounds its number to the nearest whole one
 * and keeps it within 32 to 128. The field is rewritten when its text is no number, or when the
 * number lies outside that range before rounding; any other text stays as it was typed.
 */
#include "tracing/payload_size.h"

#include <gtest/gtest.h>

#include "toolkit/memory_toolkit.h"

namespace {

TEST(CorrectPayloadSize, ClampsRoundsAndRewritesTheField) {
  struct Case {
    const char* field;
    const char* correctedField;
    std::int32_t payload;
  };
  // "128.4" exceeds 128 and is rewritten, while "127.5" rounds up to 128 and is kept. Surrounding
  // blanks are accepted, but an inner blank, hex or a second dot gives the default 32.
  const Case cases[] = {
      {"", "32", 32},          {"abc", "32", 32},         {"20", "32", 32},
      {"200", "128", 128},     {"64", "64", 64},          {"64.5", "64.5", 64},
      {"65.5", "65.5", 66},    {" 64 ", " 64 ", 64},      {"+40", "+40", 40},
      {"-5", "32", 32},        {"32", "32", 32},          {"128", "128", 128},
      {"128.4", "128", 128}, {"127.5", "127.5", 128},   {"1e2", "1e2", 100},
      {"1e999", "128", 128},   {"-1e999", "32", 32},      {"6 4", "32", 32},
      {".", "32", 32},         {"64.", "64.", 64},        {"1.2.3", "32", 32},
      {"0x40", "32", 32},      {"\t50\t", "\t50\t", 50},
  };
  for (const Case& c : cases) {
    // A new toolkit for each case, so no field text carries over between cases.
    toolkit::MemoryToolkit ui;
    ui.SetText(toolkit::Control::Text3, c.field);
    const std::int32_t payload = tracing::CorrectPayloadSize(ui);
    EXPECT_EQ(ui.Text(toolkit::Control::Text3), c.correctedField) << "field \"" << c.field << '"';
    EXPECT_EQ(payload, c.payload) << "field \"" << c.field << '"';
  }
}

}  // namespace

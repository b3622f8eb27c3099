// Tables generated from Unicode CLDR by tools/cldr/gen.py (cldr_data.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruvo/i18n/plural.h"

namespace ruvo::i18n::cldr {

extern const char kCldrVersion[];

// The packed locale table: a raw DEFLATE stream of five parts (tags joined
// by spaces, 16-bit parent indexes, 24-bit slot/pool entries, pool string
// lengths, the pool).
extern const unsigned char kPacked[];
extern const size_t kPackedSize;
extern const size_t kInflatedSize;
extern const size_t kPartSizes[5];
extern const int kLocaleCount;
extern const int kEntryCount;
extern const int kPoolCount;
extern const uint16_t kEntryStart[];

struct WeekRow {
  const char* region;
  uint8_t value;  // low nibble first day (0 Sunday), high nibble minimal days
};
extern const WeekRow kWeek[];
extern const size_t kWeekCount;

struct HourRow {
  const char* key;  // region, "001", "419" or language-region
  char letter;      // 'h' or 'H'
};
extern const HourRow kHour[];
extern const size_t kHourCount;

struct ParentRow {
  const char* tag;
  const char* parent;  // "" for the root
};
extern const ParentRow kParents[];
extern const size_t kParentCount;

using RuleFunc = int (*)(const Operands&);
struct RuleRow {
  const char* id;
  RuleFunc rule;
};
extern const RuleRow kCardinalRules[];
extern const size_t kCardinalRuleCount;
extern const int kCardinalSetCount;
extern const RuleRow kOrdinalRules[];
extern const size_t kOrdinalRuleCount;
extern const int kOrdinalSetCount;

}  // namespace ruvo::i18n::cldr

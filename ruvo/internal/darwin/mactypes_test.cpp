/*
 * Checks the mapping between MIME formats and pasteboard types, the clipboard's wider version of
 * it, and the reading of modifier keys from an event. The tests call load() before they touch the
 * mapping or AppKit, then walk a table of cases. Most checks print their input on failure, so a
 * broken row can be told from its neighbours.
 */
#include "ruvo/internal/darwin/mactypes.h"

#include <gtest/gtest.h>

#include "ruvo/internal/darwin/clipboard.h"

namespace ruvo::darwin {
namespace {

TEST(MacTypes, FormatsAndTypesBothWays) {
  load();
  struct Case {
    std::string format, type;
  };
  // Formats of their own type, and other MIME types in hexadecimal (the
  // system has no UTType here).
  const Case cases[] = {
      {"image/png", "public.png"},
      {"text/html", "public.html"},
      {"text/plain", "public.utf8-plain-text"},
      {"text/uri-list", "dev.ruvo.uri-list"},
      {"application/x-ruvo-file-list", "public.file-url"},
      {"application/pdf", "dev.ruvo.mime.6170706c69636174696f6e2f706466"},
      {"Text/X-Odd;charset=UTF-8", "dev.ruvo.mime.546578742f582d4f64643b636861727365743d5554462d38"},
  };
  for (const auto& c : cases) {
    // Both directions are checked on one row, so the type must lead back to the exact format. The
    // mixed-case row shows that case and parameters survive: "T" is written as 54 and "t" as 74.
    EXPECT_EQ(macType(c.format), c.type) << c.format;
    EXPECT_EQ(macFormat(c.type), c.format) << c.type;
  }
}

TEST(MacTypes, TypesReadAsFormats) {
  load();
  struct Case {
    std::string type, format;
  };
  const Case cases[] = {
      {"public.url", "text/uri-list"},
      {"public.plain-text", "text/plain"},
      {"NSStringPboardType", "text/plain"},
      // Decoded from hexadecimal by whoever wrote it, in either case.
      {"dev.ruvo.mime.746578742F63737621", "text/csv!"},
      // Not hexadecimal, odd or empty: the type itself.
      {"dev.ruvo.mime.zz", "dev.ruvo.mime.zz"},
      {"dev.ruvo.mime.747", "dev.ruvo.mime.747"},
      {"dev.ruvo.mime.", "dev.ruvo.mime."},
      {"public.tiff", "public.tiff"},
      {"com.example.thing", "com.example.thing"},
  };
  // One way only: several types read as one format, so macType could not give each of them back.
  for (const auto& c : cases) EXPECT_EQ(macFormat(c.type), c.format) << c.type;
}

TEST(MacTypes, ClipboardTypesAndFormats) {
  load();
  // One format may put several types on the clipboard: five formats give seven types here. The
  // order of the formats is kept, and a format's extra type directly follows its first.
  EXPECT_EQ(macClipboardTypes({"text/plain", "text/uri-list", "application/x-ruvo-file-list", "image/png", "text/html"}),
            (std::vector<std::string>{"public.utf8-plain-text", "dev.ruvo.uri-list", "public.url", "public.file-url",
                                      "dev.ruvo.file-list", "public.png", "public.html"}));
  struct Case {
    std::string type, format;
  };
  const Case cases[] = {
      {"public.utf16-plain-text", "text/plain"},
      {"public.utf16-external-plain-text", "text/plain"},
      {"dev.ruvo.file-list", "application/x-ruvo-file-list"},
      {"NSFilenamesPboardType", "application/x-ruvo-file-list"},
      {"public.file-url", "application/x-ruvo-file-list"},
      {"public.html", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(macClipboardFormat(c.type), c.format) << c.type;
}

TEST(MacTypes, EventModifierBits) {
  load();
  struct Case {
    uint64_t flags;
    uint32_t mods;
  };
  // Shift, Control, Option and Command at bits 17 to 20; Caps Lock (16),
  // the numeric pad (21) and function keys (23) are not modifiers here.
  const Case cases[] = {
      {0, 0},
      {1 << 17, 1},
      {1 << 18, 2},
      {1 << 19, 4},
      {1 << 20, 8},
      {(1 << 20) | (1 << 17), 9},
      {(1 << 16) | (1 << 21) | (1 << 23), 0},
      {0x1F0000 | 0xFFFF, 15},
  };
  for (const auto& c : cases) {
    // Bits 20 and 17 together give 8 + 1 = 9. The last row sets bits 0 to 20 and still gives 1 + 2
    // + 4 + 8 = 15, so Caps Lock and the low bits must be masked out.
    withPool([&] {
      id e = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, int16_t, int64_t, int64_t>(
          reinterpret_cast<id>(objcClass("NSEvent")),
          sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
          uint64_t{15}, NSPoint{0, 0}, c.flags, 0.0, int64_t{0}, nullptr, int16_t{0}, int64_t{0}, int64_t{0});
      EXPECT_EQ(eventMods(e), c.mods) << std::hex << c.flags;
    });
  }
}

}  // namespace
}  // namespace ruvo::darwin

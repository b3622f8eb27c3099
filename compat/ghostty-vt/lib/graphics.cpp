// Kitty graphics: images sent by direct transmission (raw RGB, RGBA or PNG,
// optionally zlib-deflated and in chunks), their placements, and the store
// the binding reads. Media naming files, temporary files or shared memory
// are refused: the bytes may come from a remote host, and such a request
// would make us read local files on its behalf.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "base64.h"
#include "terminal.h"

// Decodes Kitty image commands into a per-terminal store and lets C callers read it back.
// Terminal::ApcDispatch parses the keys, joins chunks, decodes pixels, stores the image within the
// byte limit and, if asked, adds a placement at the cursor. Placements refer to images by number
// and to rows by id, so either lookup can fail later. Readers fill an iterator with
// ghostty_kitty_graphics_get, advance it, and only then query the current placement. PNG data
// needs a decoder installed through ghostty_sys_set first.
struct GhosttyKittyGraphicsImageImpl {
  uint32_t w = 0, h = 0;
  int32_t format = GHOSTTY_KITTY_IMAGE_FORMAT_RGBA;
  std::vector<uint8_t> data;
  uint64_t generation = 0;
};

namespace {

using KImage = GhosttyKittyGraphicsImageImpl;

// One showing of an image. Zero in the size fields means "not given" and falls back to the image's
// own size; id 0 means the placement has no id. The offsets are pixels added before rounding up to
// cells.
struct KPlacement {
  uint32_t image = 0, id = 0;
  bool virt = false;
  uint32_t xoff = 0, yoff = 0, sx = 0, sy = 0, sw = 0, sh = 0, cols = 0, rows = 0;
  int32_t z = 0;
  uint64_t rowId = 0;
  uint16_t col = 0;
};

using DecodePng = bool (*)(void*, const GhosttyAllocator*, const uint8_t*, size_t, GhosttySysImage*);
// Shared by every terminal in the process, together with its userdata.
DecodePng gDecodePng = nullptr;
void* gDecodeUserdata = nullptr;

// Inflates at most `cap` bytes; false when the data is bad or larger.
bool Inflate(const std::vector<uint8_t>& in, size_t cap, std::vector<uint8_t>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  // Starts at 1 MiB or less and doubles on demand, so a small stream does not cost the full cap. A
  // 3 MiB cap grows 1, 2, 3.
  out.resize(std::min<size_t>(cap, 1 << 20));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  size_t used = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (used == out.size()) {
      // Full at the cap with the stream unfinished: rc is still Z_OK here, so the result is false.
      if (out.size() >= cap) break;
      out.resize(std::min(cap, out.size() * 2));
    }
    // Recomputed on each pass because the resize above may have moved the buffer.
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(out.size() - used);
    rc = inflate(&zs, Z_NO_FLUSH);
    used = out.size() - zs.avail_out;
  }
  inflateEnd(&zs);
  out.resize(used);
  // Only a complete stream counts. Truncated input ends the loop with another code, even though
  // `out` then holds partial data.
  return rc == Z_STREAM_END;
}

}  // namespace

// `bytes` is the sum of the stored images' data sizes, so adding or removing an image here adjusts
// both. Images sent without a number get keys counting up from nextAnon.
struct GhosttyKittyGraphicsImpl {
  ghostty::Terminal* term = nullptr;
  std::map<uint32_t, KImage> images;
  std::vector<KPlacement> placements;
  uint64_t bytes = 0, nextGen = 1;
  uint32_t nextAnon = 0x80000000u;
  // A chunked transmission in progress: its first chunk's keys and the data so far.
  bool loading = false;
  std::map<char, std::string> keys;
  std::string payload;
};

// Holds its own copy of the placements; `cur` points into that copy and is null until the first
// advance.
struct GhosttyKittyPlacementIteratorImpl {
  GhosttyKittyGraphicsImpl* store = nullptr;
  std::vector<KPlacement> list;
  size_t next = 0;
  const KPlacement* cur = nullptr;
};

namespace ghostty {

void Terminal::ApcDispatch() {
  canJoin = false;
  if (str.empty() || str[0] != 'G') return;
  // The store is created by the first graphics command, so a terminal that receives none has no
  // store.
  if (!kitty) {
    kitty = std::make_shared<GhosttyKittyGraphicsImpl>();
    kitty->term = this;
  }
  GhosttyKittyGraphicsImpl& k = *kitty;
  std::string_view s = std::string_view(str).substr(1);
  size_t semi = s.find(';');
  // Both views point into `str` and hold only while it is unchanged. Without a semicolon
  // everything is control keys and the data is empty.
  std::string_view ctrl = s.substr(0, semi), data = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
  std::map<char, std::string> keys;
  while (!ctrl.empty()) {
    size_t comma = ctrl.find(',');
    std::string_view kv = ctrl.substr(0, comma);
    // Accepts one-letter keys with a non-empty value, cut at 32 characters; other pairs are
    // skipped and a repeated key keeps its last value. "a=T,f=100" gives a as "T" and f as "100".
    if (kv.size() >= 3 && kv[1] == '=') keys[kv[0]] = std::string(kv.substr(2, 32));
    if (comma == std::string_view::npos) break;
    ctrl.remove_prefix(comma + 1);
  }
  // A missing key and a malformed number both read as 0, so "-1" is 0 too. Large values stop at
  // 0xFFFFFFFF instead of wrapping.
  auto num = [&](const std::map<char, std::string>& m, char key) -> uint32_t {
    auto it = m.find(key);
    if (it == m.end()) return 0;
    uint64_t v = 0;
    for (char ch : it->second) {
      if (ch < '0' || ch > '9') return 0;
      v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(ch - '0'), 0xFFFFFFFFu);
    }
    return static_cast<uint32_t>(v);
  };
  auto chr = [&](const std::map<char, std::string>& m, char key, char def) {
    auto it = m.find(key);
    return it == m.end() || it->second.empty() ? def : it->second[0];
  };

  // Continuation chunks carry only m= and data; the first chunk's keys hold.
  std::string assembled;
  // While a transfer is open, each graphics command is taken as its next chunk, whatever its own
  // action key says.
  if (k.loading) {
    if (strOverflow) {
      k.loading = false;
      k.payload.clear();
      return;
    }
    k.payload += data;
    // Four base64 characters carry three bytes, so 8 characters count as 6. Checking at each chunk
    // keeps an endless transfer from growing past the limit.
    if (k.payload.size() / 4 * 3 > imageLimit) {
      k.loading = false;
      k.payload.clear();
      // The number and quiet level come from the saved keys, because this chunk need not repeat
      // them.
      uint32_t id = num(k.keys, 'i');
      if (id && num(k.keys, 'q') < 2) Reply("\x1b_Gi=" + std::to_string(id) + ";ENOSPC:image too large\x1b\\");
      return;
    }
    if (num(keys, 'm') == 1) return;
    k.loading = false;
    keys = std::move(k.keys);
    // The first chunk's m=1 must go, or the completed transfer would be taken below for the start
    // of a new one.
    keys.erase('m');
    assembled = std::move(k.payload);
    k.payload.clear();
    // `assembled` lives until the function returns, so the view stays valid through decoding.
    data = assembled;
  }
  const char action = chr(keys, 'a', 't');
  const uint32_t id = num(keys, 'i');
  const uint32_t quiet = num(keys, 'q');
  auto reply = [&](const std::string& msg) {
    bool ok = msg == "OK";
    // Images without a number get no answer. q=1 silences successes only; q=2 silences errors too.
    if (!id || quiet >= 2 || (ok && quiet == 1)) return;
    Reply("\x1b_Gi=" + std::to_string(id) + ";" + msg + "\x1b\\");
  };

  // Lower-case forms remove placements and keep the pixels; upper-case forms free the image data
  // as well.
  if (action == 'd') {
    char what = chr(keys, 'd', 'a');
    auto& p = k.placements;
    if (what == 'a' || what == 'A') p.clear();
    else if (what == 'i' || what == 'I')
      p.erase(std::remove_if(p.begin(), p.end(), [&](const KPlacement& x) {
                // Without a p key, all placements of the image match.
                return x.image == id && (num(keys, 'p') == 0 || x.id == num(keys, 'p'));
              }),
              p.end());
    if (what == 'A') {
      k.images.clear();
      k.bytes = 0;
    } else if (what == 'I') {
      auto it = k.images.find(id);
      if (it != k.images.end()) {
        k.bytes -= it->second.data.size();
        k.images.erase(it);
      }
    }
    return;
  }

  uint32_t imageId = id;
  if (action == 't' || action == 'T' || action == 'q') {
    if (chr(keys, 't', 'd') != 'd') {
      reply("EINVAL:only direct transmission is accepted");
      return;
    }
    if (strOverflow) {
      reply("ENOSPC:image too large");
      return;
    }
    // Only collects: format and size are checked when the last chunk arrives. The data is copied
    // because it still points into `str`.
    if (num(keys, 'm') == 1) {
      if (data.size() / 4 * 3 > imageLimit) {
        reply("ENOSPC:image too large");
        return;
      }
      k.loading = true;
      k.keys = keys;
      k.payload.assign(data);
      return;
    }
    std::vector<uint8_t> raw;
    if (!Unbase64(data, raw)) {
      reply("EINVAL:bad base64");
      return;
    }
    const uint32_t f = num(keys, 'f') ? num(keys, 'f') : 32;
    const uint32_t w = num(keys, 's'), h = num(keys, 'v');
    KImage img;
    // The limit used for decoding, at most 1 GiB even if the terminal allows more.
    size_t cap = static_cast<size_t>(std::min<uint64_t>(imageLimit, 1ull << 30));
    if (f == 24 || f == 32) {
      // Computed in 64 bits and used only after both sides are known to be at most 10000, which
      // bounds it at 400000000. A 2 by 2 RGB image needs 12 bytes.
      uint64_t want = uint64_t(w) * h * (f == 24 ? 3 : 4);
      if (w == 0 || h == 0 || w > 10000 || h > 10000) {
        reply("EINVAL:bad size");
        return;
      }
      if (want > cap) {
        reply("ENOSPC:image too large");
        return;
      }
      if (chr(keys, 'o', 0) == 'z') {
        std::vector<uint8_t> out;
        // The expected size is the cap, so a stream that expands further is refused without being
        // fully inflated.
        if (!Inflate(raw, static_cast<size_t>(want), out)) {
          reply("EINVAL:bad zlib data");
          return;
        }
        raw.swap(out);
      }
      // Readers get width, height and a bare pointer, so the stored length must match exactly.
      if (raw.size() != want) {
        reply("EINVAL:data does not match the size");
        return;
      }
      img.w = w;
      img.h = h;
      img.format = f == 24 ? GHOSTTY_KITTY_IMAGE_FORMAT_RGB : GHOSTTY_KITTY_IMAGE_FORMAT_RGBA;
      img.data = std::move(raw);
    } else if (f == 100) {
      if (chr(keys, 'o', 0) == 'z') {
        std::vector<uint8_t> out;
        if (!Inflate(raw, cap, out)) {
          reply("EINVAL:bad zlib data");
          return;
        }
        raw.swap(out);
      }
      GhosttySysImage out{};
      if (!gDecodePng || raw.empty() || !gDecodePng(gDecodeUserdata, nullptr, raw.data(), raw.size(), &out) || !out.data) {
        reply("EINVAL:PNG could not be decoded");
        return;
      }
      // The decoder's answer is checked like any other input: both sides in range and exactly four
      // bytes per pixel, multiplied as size_t to avoid 32-bit wrap.
      bool fits = out.width > 0 && out.height > 0 && out.width <= 10000 && out.height <= 10000 &&
                  out.data_len == size_t(out.width) * out.height * 4 && out.data_len <= cap;
      if (fits) img.data.assign(out.data, out.data + out.data_len);
      // Released whether or not the image fits, since the pixels were copied. The decoder must
      // therefore allocate memory that ghostty_free can release.
      ghostty_free(nullptr, out.data, out.data_len);
      if (!fits) {
        reply("EINVAL:PNG has a bad size");
        return;
      }
      img.w = out.width;
      img.h = out.height;
      img.format = GHOSTTY_KITTY_IMAGE_FORMAT_RGBA;
    } else {
      reply("EINVAL:unknown format");
      return;
    }
    // A query runs the full decode and its checks, but stores nothing.
    if (action == 'q') {
      reply("OK");
      return;
    }
    // Make room under the limit: the oldest images go first.
    if (img.data.size() > imageLimit) {
      reply("ENOSPC:image too large");
      return;
    }
    // Sending a number again replaces its image. The old bytes are released first so they do not
    // cause evictions; existing placements stay and show the new image.
    if (imageId) {
      auto old = k.images.find(imageId);
      if (old != k.images.end()) {
        k.bytes -= old->second.data.size();
        k.images.erase(old);
      }
    } else {
      imageId = k.nextAnon++;
    }
    // With a limit of 100, images of 40 and 50 and a new one of 30, the total of 120 drops the
    // older 40 and leaves 80. Placements of an evicted image go with it.
    while (k.bytes + img.data.size() > imageLimit && !k.images.empty()) {
      auto oldest = std::min_element(k.images.begin(), k.images.end(),
                                     [](auto& a, auto& b) { return a.second.generation < b.second.generation; });
      k.bytes -= oldest->second.data.size();
      uint32_t gone = oldest->first;
      k.images.erase(oldest);
      k.placements.erase(std::remove_if(k.placements.begin(), k.placements.end(), [&](auto& p) { return p.image == gone; }),
                         k.placements.end());
    }
    // Rises with every stored image. It gives the eviction order and lets a reader notice new
    // pixels under an unchanged number.
    img.generation = k.nextGen++;
    k.bytes += img.data.size();
    k.images[imageId] = std::move(img);
    // 'T' continues below and places what it has just stored.
    if (action == 't') {
      reply("OK");
      return;
    }
  }
  if (action == 'T' || action == 'p') {
    auto it = k.images.find(imageId);
    if (it == k.images.end()) {
      reply("ENOENT:no such image");
      return;
    }
    KPlacement p;
    p.image = imageId;
    p.id = num(keys, 'p');
    p.virt = num(keys, 'U') == 1;
    p.xoff = num(keys, 'X');
    p.yoff = num(keys, 'Y');
    p.sx = num(keys, 'x');
    p.sy = num(keys, 'y');
    p.sw = num(keys, 'w');
    p.sh = num(keys, 'h');
    p.cols = num(keys, 'c');
    p.rows = num(keys, 'r');
    auto z = keys.find('z');
    // Parsed apart from the other keys because z may be negative, which num would turn into 0.
    if (z != keys.end()) p.z = static_cast<int32_t>(std::strtol(z->second.c_str(), nullptr, 10));
    CursorState& c = scr->cur;
    // Anchored by row id, so the placement follows its row as the screen scrolls.
    p.rowId = scr->active(c.y).id;
    p.col = static_cast<uint16_t>(c.x);
    // A placement with an id replaces its earlier self; those without one accumulate.
    if (p.id)
      k.placements.erase(std::remove_if(k.placements.begin(), k.placements.end(),
                                        [&](auto& q) { return q.image == p.image && q.id == p.id; }),
                         k.placements.end());
    k.placements.push_back(p);
    // Bounds the list by dropping the oldest placement.
    if (k.placements.size() > 4096) k.placements.erase(k.placements.begin());
    // The cursor moves past the image unless asked not to.
    if (!p.virt && num(keys, 'C') != 1) {
      const KImage& img = it->second;
      // A size given in cells wins, then the source rectangle, then the whole image.
      uint32_t pw = p.cols ? p.cols * cellW : (p.sw ? p.sw : img.w);
      uint32_t ph = p.rows ? p.rows * cellH : (p.sh ? p.sh : img.h);
      // Rounds up to whole cells. With cells 10 wide, offset 3 and width 25, (3 + 25 + 9) / 10
      // gives 3. The cell sizes must not be zero.
      int gc = static_cast<int>((p.xoff + pw + cellW - 1) / cellW), gr = static_cast<int>((p.yoff + ph + cellH - 1) / cellH);
      // Runs one time fewer than the image has rows, so the cursor ends level with its last row.
      // The bound keeps a huge height from looping for long.
      for (int i = 1; i < std::min(gr, rowsN * 4); ++i) Index();
      c.x = std::min(c.x + gc, cols - 1);
      c.pendingWrap = false;
    }
    reply("OK");
  }
}

}  // namespace ghostty

extern "C" {

// `value` is itself the userdata or the function pointer, not the address of one.
GHOSTTY_API GhosttyResult ghostty_sys_set(int32_t opt, const void* value) {
  switch (opt) {
    case GHOSTTY_SYS_OPTION_USERDATA: gDecodeUserdata = const_cast<void*>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_SYS_OPTION_DECODE_PNG: gDecodePng = reinterpret_cast<DecodePng>(const_cast<void*>(value)); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// 1: fills the placement iterator at `out` with the current placements.
GHOSTTY_API GhosttyResult ghostty_kitty_graphics_get(GhosttyKittyGraphicsImpl* store, int32_t code, void* out) {
  if (!store || !out || code != 1) return GHOSTTY_INVALID_VALUE;
  // `out` is the address of the caller's iterator handle, which must already have been created.
  auto* it = *static_cast<GhosttyKittyPlacementIteratorImpl**>(out);
  if (!it) return GHOSTTY_INVALID_VALUE;
  // Copying the list can throw, and an exception must not cross the C boundary.
  try {
    it->store = store;
    it->list = store->placements;
  } catch (...) {
    return GHOSTTY_OUT_OF_MEMORY;
  }
  it->next = 0;
  // The old pointer referred to the replaced list, so the caller has to advance again before
  // reading.
  it->cur = nullptr;
  return GHOSTTY_SUCCESS;
}

// The pointer leads into the store and stays good until that image is deleted, replaced or
// evicted; adding other images does not move it.
GHOSTTY_API KImage* ghostty_kitty_graphics_image(GhosttyKittyGraphicsImpl* store, uint32_t id) {
  if (!store) return nullptr;
  auto it = store->images.find(id);
  return it == store->images.end() ? nullptr : &it->second;
}

GHOSTTY_API GhosttyResult ghostty_kitty_graphics_image_get(KImage* img, int32_t code, void* out) {
  if (!img || !out) return GHOSTTY_INVALID_VALUE;
  switch (code) {
    case 3: *static_cast<uint32_t*>(out) = img->w; return GHOSTTY_SUCCESS;
    case 4: *static_cast<uint32_t*>(out) = img->h; return GHOSTTY_SUCCESS;
    case 5: *static_cast<int32_t*>(out) = img->format; return GHOSTTY_SUCCESS;
    // Borrowed from the image, not copied, so it lasts no longer than the image does.
    case 7: *static_cast<const uint8_t**>(out) = img->data.empty() ? nullptr : img->data.data(); return GHOSTTY_SUCCESS;
    case 8: *static_cast<size_t*>(out) = img->data.size(); return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_IMAGE_DATA_GENERATION: *static_cast<uint64_t*>(out) = img->generation; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GHOSTTY_API GhosttyResult ghostty_kitty_graphics_placement_iterator_new(const GhosttyAllocator*, GhosttyKittyPlacementIteratorImpl** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyKittyPlacementIteratorImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

GHOSTTY_API void ghostty_kitty_graphics_placement_iterator_free(GhosttyKittyPlacementIteratorImpl* it) { delete it; }

// At the end it returns false and leaves the last placement current.
GHOSTTY_API bool ghostty_kitty_graphics_placement_next(GhosttyKittyPlacementIteratorImpl* it) {
  if (!it || it->next >= it->list.size()) return false;
  it->cur = &it->list[it->next++];
  return true;
}

GHOSTTY_API GhosttyResult ghostty_kitty_graphics_placement_get(GhosttyKittyPlacementIteratorImpl* it, int32_t code, void* out) {
  // Refused before the first advance, when there is no current placement.
  if (!it || !it->cur || !out) return GHOSTTY_INVALID_VALUE;
  const KPlacement& p = *it->cur;
  auto u = [&](uint32_t v) {
    *static_cast<uint32_t*>(out) = v;
    return GHOSTTY_SUCCESS;
  };
  switch (code) {
    case 1: return u(p.image);
    case 2: return u(p.id);
    case 3: *static_cast<bool*>(out) = p.virt; return GHOSTTY_SUCCESS;
    case 4: return u(p.xoff);
    case 5: return u(p.yoff);
    case 6: return u(p.sx);
    case 7: return u(p.sy);
    case 8: return u(p.sw);
    case 9: return u(p.sh);
    case 10: return u(p.cols);
    case 11: return u(p.rows);
    case GHOSTTY_KITTY_PLACEMENT_DATA_Z: *static_cast<int32_t*>(out) = p.z; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GHOSTTY_API GhosttyResult ghostty_kitty_graphics_placement_render_info(GhosttyKittyPlacementIteratorImpl* it, KImage* img, GhosttyTerminal tt,
                                                                      GhosttyKittyGraphicsPlacementRenderInfo* info) {
  // The caller sets info->size beforehand; a smaller structure is refused, as the full one is
  // written at the end.
  if (!it || !it->cur || !img || !tt || !info || info->size < sizeof *info) return GHOSTTY_INVALID_VALUE;
  auto& t = *reinterpret_cast<ghostty::Terminal*>(tt);
  const KPlacement& p = *it->cur;
  GhosttyKittyGraphicsPlacementRenderInfo r{};
  r.size = sizeof r;
  r.source_x = std::min(p.sx, img->w);
  r.source_y = std::min(p.sy, img->h);
  // The origin was limited to the image first, so the subtraction cannot go below zero. Width 100
  // with origin 80 and a requested 50 gives 20.
  r.source_width = p.sw ? std::min(p.sw, img->w - r.source_x) : img->w - r.source_x;
  r.source_height = p.sh ? std::min(p.sh, img->h - r.source_y) : img->h - r.source_y;
  // A size in cells stretches the source to those cells; otherwise it is drawn at its own pixel
  // size.
  r.pixel_width = p.cols ? p.cols * t.cellW : r.source_width;
  r.pixel_height = p.rows ? p.rows * t.cellH : r.source_height;
  r.grid_cols = (p.xoff + r.pixel_width + t.cellW - 1) / t.cellW;
  r.grid_rows = (p.yoff + r.pixel_height + t.cellH - 1) / t.cellH;
  // Virtual placements have no row of their own, so their viewport fields stay zero.
  if (!p.virt) {
    size_t idx = 0;
    if (!t.FindRow(p.rowId, &idx)) return GHOSTTY_NO_VALUE;  // its row left the scrollback
    // Signed, because a row scrolled above the viewport comes out negative.
    int64_t row = static_cast<int64_t>(idx) - static_cast<int64_t>(t.ViewportTop());
    r.viewport_col = p.col;
    r.viewport_row = static_cast<int32_t>(std::clamp<int64_t>(row, INT32_MIN, INT32_MAX));
    // Any overlap counts. Three rows starting at -2 still show one, since -2 + 3 is above 0;
    // starting at -3 they show none.
    r.viewport_visible = row + r.grid_rows > 0 && row < t.rowsN;
  }
  *info = r;
  return GHOSTTY_SUCCESS;
}

}  // extern "C"

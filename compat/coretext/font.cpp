// Faces, descriptors, matching and font metrics.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "base/ascii.h"
#include "compat/coretext/native.h"

namespace compat::coretext {

namespace {

// Turns family names, descriptors and raw font bytes into shared faces, and faces into sized fonts
// with metrics, outlines and fallbacks. A match goes from fcMatch, which remembers answers, to
// fcMatchNew, which asks fontconfig, then to FaceAt, which keeps one face per file and index, and
// last to makeFace, which opens the font in FreeType and HarfBuzz. Start must have succeeded
// before either library is used, so the lookups call it first and come back empty when it reports
// an error. Since faces are shared, the rest of the code compares them by pointer.
struct startState {
  bool done = false;
  std::string err;
  std::string failNext;
  FT_Library ft = nullptr;
  // Libraries of earlier starts (a start again after FailStartForTest):
  // faces made from them may still be in use, so they are kept.
  std::vector<FT_Library> earlier;
};
// Never destroyed: FreeType stays up until the process ends.
startState& st() {
  static startState& s = *new startState;
  return s;
}

// Traits of the weights 100 to 900 in steps of 100, 400 being 0.0. They must keep rising strictly:
// CSSWeight searches them in order and divides by the gaps.
const double kWeights[9] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};

// Weight trait from the OS/2 weight class.
double faceWeight(FT_Face f) {
  // FreeType marks a missing OS/2 table with version 0xFFFF; the style flag then decides between
  // 0.4 (bold) and 0.0.
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->usWeightClass > 0) return WeightTrait(os2->usWeightClass);
  return (f->style_flags & FT_STYLE_FLAG_BOLD) ? WeightTrait(700) : 0.0;
}

hb_blob_t* blobOf(const std::shared_ptr<const std::string>& data, const std::string& path) {
  if (data) {
    // The blob borrows the bytes; the face keeps them alive.
    return hb_blob_create(data->data(), unsigned(data->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  }
  // Unlike the branch above, this gives null for a file that cannot be read, which makeFace tests
  // for.
  return hb_blob_create_from_file_or_fail(path.c_str());
}

// Opens the font twice, in FreeType for outlines and names and in HarfBuzz for shaping and
// metrics; null when either fails. Null data means the font is read from path.
FacePtr makeFace(const std::string& path, std::shared_ptr<const std::string> data, int index) {
  if (!Start().empty()) return nullptr;
  FT_Face ft = nullptr;
  FT_Error e = data ? FT_New_Memory_Face(st().ft, reinterpret_cast<const FT_Byte*>(data->data()),
                                         FT_Long(data->size()), index, &ft)
                    : FT_New_Face(st().ft, path.c_str(), index, &ft);
  if (e || !ft) return nullptr;
  hb_blob_t* blob = blobOf(data, path);
  if (!blob) {
    // No native owns the FreeType face yet, so it is closed by hand; once stored in n, the
    // native's destructor does it.
    FT_Done_Face(ft);
    return nullptr;
  }
  auto face = std::make_shared<Face>();
  face->n = std::make_shared<Face::native>();
  face->n->ft = ft;
  face->n->hbFace = hb_face_create(blob, unsigned(index));
  // The HarfBuzz face holds its own reference to the blob.
  hb_blob_destroy(blob);
  face->n->hb = hb_font_create(face->n->hbFace);
  face->upem = ft->units_per_EM ? ft->units_per_EM : hb_face_get_upem(face->n->hbFace);
  // upem must not stay zero, as it becomes the HarfBuzz scale next.
  if (face->upem == 0) face->upem = 1000;
  // With the scale equal to upem HarfBuzz reports in font units, which fromUnits and Bounds rely
  // on when they multiply by Scale().
  hb_font_set_scale(face->n->hb, int(face->upem), int(face->upem));
  face->path = path;
  face->data = std::move(data);
  face->index = index;
  // FreeType leaves the names null when the font has none, and a std::string cannot be made from
  // null.
  face->family = ft->family_name ? ft->family_name : "";
  face->style = ft->style_name ? ft->style_name : "";
  face->weight = faceWeight(ft);
  face->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  face->mono = FT_IS_FIXED_WIDTH(ft);
  face->color = FT_HAS_COLOR(ft);
  return face;
}

// The caches are never destroyed: a background font load (the text system's
// preload at a window's start) may still be filling them while the process
// exits and runs its static destructors.
std::map<std::pair<std::string, int>, FacePtr>& faceCache() {
  static auto* m = new std::map<std::pair<std::string, int>, FacePtr>;
  return *m;
}

// fontconfig's weight of a weight trait.
int fcWeight(double trait) { return int(FcWeightFromOpenTypeDouble(CSSWeight(trait))); }

FacePtr fcMatchNew(const std::string& family, double weight, bool italic, const std::string& keep,
                   bool keepFamily, char32_t covers);

// The defaulted comparison orders by all fields, so a new field takes part in the lookup by
// itself. fcMatch's keep is not here because callers that set keepFamily pass the lower-cased
// family as keep; one passing something else could be given another's answer.
struct matchKey {
  std::string family;
  double weight;
  bool italic, keepFamily;
  char32_t covers;
  auto operator<=>(const matchKey&) const = default;
};
std::map<matchKey, FacePtr>& matchCache() {
  static auto* m = new std::map<matchKey, FacePtr>;
  return *m;
}

// fontconfig's answers, kept: the installed fonts do not change while the
// process runs.
FacePtr fcMatch(const std::string& family, double weight, bool italic, const std::string& keep,
                bool keepFamily, char32_t covers) {
  if (!Start().empty()) return nullptr;
  matchKey k{family, weight, italic, keepFamily, covers};
  auto& m = matchCache();
  // Failed matches are stored as null and served from here too, so fontconfig is not asked again.
  if (auto it = m.find(k); it != m.end()) return it->second;
  FacePtr f = fcMatchNew(family, weight, italic, keep, keepFamily, covers);
  // Fallback lookups add an entry per character, so the table is emptied when it grows large. That
  // costs time but no faces, since faceCache still holds them.
  if (m.size() > 4096) m.clear();
  m[k] = f;
  return f;
}

// Works in two ways. With covers zero it takes fontconfig's single best match, subject to
// keepFamily; otherwise it walks the sorted list for a face that has the character, and keepFamily
// plays no part.
FacePtr fcMatchNew(const std::string& family, double weight, bool italic, const std::string& keep,
                   bool keepFamily, char32_t covers) {
  FcPattern* p = FcPatternCreate();
  if (!family.empty()) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(p, FC_WEIGHT, fcWeight(weight));
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcCharSet* cs = nullptr;
  if (covers) {
    cs = FcCharSetCreate();
    FcCharSetAddChar(cs, FcChar32(covers));
    FcPatternAddCharSet(p, FC_CHARSET, cs);
  }
  // Both substitutions have to come before matching: the first applies the user's configuration,
  // such as aliases for generic families, and the second fills in what the pattern leaves open.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult res;
  FacePtr out;
  if (covers) {
    // The first face in fontconfig's order that has the character.
    FcFontSet* set = FcFontSort(nullptr, p, FcFalse, nullptr, &res);
    for (int i = 0; set && i < set->nfont && !out; i++) {
      FcCharSet* have = nullptr;
      // The character set fontconfig recorded is a cheap filter that spares opening most files.
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &have) != FcResultMatch ||
          !FcCharSetHasChar(have, FcChar32(covers)))
        continue;
      FcChar8* file = nullptr;
      int idx = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &idx);
      out = FaceAt(reinterpret_cast<const char*>(file), idx);
      // The face itself has the last word: if HarfBuzz finds no glyph in it, the search goes on
      // with the next font.
      if (out && !out->Covers(covers)) out = nullptr;
    }
    if (set) FcFontSetDestroy(set);
  } else {
    // fontconfig answers with its nearest font even when the family is not installed, which is why
    // keepFamily has to check the names.
    FcPattern* m = FcFontMatch(nullptr, p, &res);
    if (m) {
      FcChar8* file = nullptr;
      int idx = 0;
      bool ok = FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch;
      FcPatternGetInteger(m, FC_INDEX, 0, &idx);
      if (ok && keepFamily) {
        // Any of the match's family names (fontconfig lists localised ones).
        ok = false;
        FcChar8* fam = nullptr;
        for (int k = 0; FcPatternGetString(m, FC_FAMILY, k, &fam) == FcResultMatch; k++)
          if (base::ToLowerASCII(reinterpret_cast<const char*>(fam)) == keep) ok = true;
      }
      if (ok) out = FaceAt(reinterpret_cast<const char*>(file), idx);
      FcPatternDestroy(m);
    }
  }
  // The pattern took its own reference to the set, so both are released.
  if (cs) FcCharSetDestroy(cs);
  FcPatternDestroy(p);
  return out;
}

}  // namespace

Face::~Face() = default;
// FT_Done_Face needs the library the face was made from; startState keeps earlier libraries for
// that reason.
Face::native::~native() {
  if (hb) hb_font_destroy(hb);
  if (hbFace) hb_face_destroy(hbFace);
  if (ft) FT_Done_Face(ft);
}

// Runs the start-up once and repeats its result afterwards: empty for success, else the message. A
// failure is remembered too and not tried again until FailStartForTest resets done. When only
// fontconfig fails, the FreeType library stays set.
std::string Start() {
  startState& s = st();
  if (s.done) return s.err;
  s.done = true;
  if (s.ft) s.earlier.push_back(std::exchange(s.ft, nullptr));
  // The test's wish is looked at first, so the real initialisation is skipped and no library is
  // left over.
  if (s.failNext == "freetype" || FT_Init_FreeType(&s.ft) != 0) {
    s.ft = nullptr;
    s.err = "cannot start FreeType";
  } else if (s.failNext == "fontconfig" || !FcInit()) {
    s.err = "cannot start fontconfig";
  }
  // A requested failure holds for one start.
  s.failNext.clear();
  return s.err;
}

// Makes the next Start run again and fail for the named library; an empty name lets it start
// normally. The caches have to go as well: FaceAt looks in its cache before makeFace calls Start,
// so a cached face would hide the failure.
void FailStartForTest(std::string_view library) {
  startState& s = st();
  s.failNext = std::string(library);
  s.done = false;
  s.err.clear();
  faceCache().clear();
  matchCache().clear();
}

// Interpolates linearly between table entries: 450 gives t 3.5 and i 3, so 0.0 + 0.5 * 0.23 =
// 0.115. Capping i at 7 lets 900 land on the last entry without reading past it.
double WeightTrait(double w) {
  w = std::clamp(w, 100.0, 900.0);
  double t = (w - 100) / 100;
  int i = std::min(int(t), 7);
  return kWeights[i] + (t - i) * (kWeights[i + 1] - kWeights[i]);
}

// The inverse of WeightTrait: 0.115 falls in the step from 0.0 to 0.23, halfway, and gives 100 +
// 100 * 3.5 = 450. Traits outside the table are pinned to 100 and 900.
double CSSWeight(double trait) {
  if (trait <= kWeights[0]) return 100;
  for (int i = 0; i < 8; i++)
    if (trait <= kWeights[i + 1]) return 100 + 100 * (i + (trait - kWeights[i]) / (kWeights[i + 1] - kWeights[i]));
  return 900;
}

uint32_t Face::Traits() const {
  uint32_t t = 0;
  if (italic) t |= kItalicTrait;
  // Bold starts at weight 600, a trait of 0.3, so semibold faces count.
  if (weight >= WeightTrait(600)) t |= kBoldTrait;
  if (mono) t |= kMonoSpaceTrait;
  if (color) t |= kColorGlyphsTrait;
  return t;
}

// Answers from the two-bit table for the basic plane, asking HarfBuzz on first use; characters
// past it are asked each time. For U+0041 the cell is 0x10 and the shift 2. The typesetter reads
// the same cells directly, so the layout and the values 1 and 2 must change in both places. Glyph
// 0 is the missing-glyph shape and does not count.
bool Face::Covers(char32_t r) const {
  auto ask = [this](char32_t c) {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(n->hb, c, &g) && g != 0;
  };
  if (r > 0xFFFF) return ask(r);
  std::vector<uint8_t>& known = n->covered;
  if (known.empty()) known.assign(0x10000 / 4, 0);
  unsigned shift = (r & 3) * 2;
  uint8_t& cell = known[r >> 2];
  unsigned v = (cell >> shift) & 3;
  if (v == 0) {
    v = ask(r) ? 2 : 1;
    cell = uint8_t(cell | (v << shift));
  }
  return v == 2;
}

FacePtr FaceAt(const std::string& path, int index) {
  auto key = std::make_pair(path, index);
  auto& c = faceCache();
  if (auto it = c.find(key); it != c.end()) return it->second;
  FacePtr f = makeFace(path, nullptr, index);
  // A failure is not stored, so a later call tries the file again.
  if (f) c[key] = f;
  return f;
}

// Resolves a descriptor to one with a face, or null when nothing matches. One that has a face
// already is just copied. Otherwise family, weight and traits are overwritten with those of the
// face found, not those asked for, while the cascade and features carry over.
DescPtr MatchDescriptor(const Descriptor& d, bool keepFamily) {
  if (d.face) return std::make_shared<Descriptor>(d);
  bool italic = d.symbolic && (*d.symbolic & kItalicTrait);
  // An explicit weight wins over the bold trait.
  double w = d.weight ? *d.weight : ((d.symbolic && (*d.symbolic & kBoldTrait)) ? WeightTrait(700) : 0.0);
  // The stock families of the platform the program expects stand for the
  // generic families here.
  static const std::map<std::string, std::string> stock = {
      {"menlo", "monospace"}, {"times", "serif"}, {"helvetica", "sans-serif"}};
  std::string key = base::ToLowerASCII(d.family);
  auto alias = stock.find(key);
  // An alias is matched without keeping the family: "Menlo" is looked up as "monospace", and the
  // face found will carry a name of its own. An empty family leaves nothing to keep to either.
  FacePtr f = alias != stock.end() ? fcMatch(alias->second, w, italic, "", false, 0)
                                   : fcMatch(d.family, w, italic, key, keepFamily && !d.family.empty(), 0);
  if (!f) return nullptr;
  auto out = std::make_shared<Descriptor>(d);
  out->face = f;
  out->family = f->family;
  out->weight = f->weight;
  out->symbolic = f->Traits();
  return out;
}

std::vector<DescPtr> DescriptorsFromData(std::string_view data) {
  std::vector<DescPtr> out;
  if (data.empty() || !Start().empty()) return out;
  // One copy of the bytes is shared by the faces made below, since both libraries read from it in
  // place for as long as a face lives.
  auto bytes = std::make_shared<const std::string>(data);
  FT_Face probe = nullptr;
  // Index -1 opens no particular face; it serves to learn how many the data holds.
  if (FT_New_Memory_Face(st().ft, reinterpret_cast<const FT_Byte*>(bytes->data()), FT_Long(bytes->size()), -1,
                         &probe) != 0)
    return out;
  long n = probe->num_faces;
  FT_Done_Face(probe);
  for (long i = 0; i < n && i < 256; i++) {
    FacePtr f = makeFace("", bytes, int(i));
    // A face that cannot be opened is passed over and the others are still returned.
    if (!f) continue;
    auto d = std::make_shared<Descriptor>();
    d->face = f;
    d->family = f->family;
    d->weight = f->weight;
    d->symbolic = f->Traits();
    out.push_back(d);
  }
  return out;
}

std::vector<std::string> FamilyNames() {
  std::vector<std::string> out;
  if (!Start().empty()) return out;
  // An empty pattern matches every installed font, and the object set limits the answer to family
  // names.
  FcPattern* p = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, p, os);
  for (int i = 0; set && i < set->nfont; i++) {
    FcChar8* fam = nullptr;
    // The first family name is the font's own; the others are localised.
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch)
      out.emplace_back(reinterpret_cast<const char*>(fam));
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(os);
  FcPatternDestroy(p);
  // Sorting comes first because unique drops only neighbouring duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- fonts ----

namespace {
// The common last step of the functions that make fonts. A null face gives a null font, so a
// failed match can be passed straight in.
FontPtr makeFont(FacePtr face, double size, const Matrix* m, std::vector<DescPtr> cascade,
                 std::vector<std::pair<uint32_t, int64_t>> features) {
  if (!face) return nullptr;
  auto f = std::make_shared<Font>();
  f->face = std::move(face);
  // Zero, negative, infinite and NaN sizes become 12.
  f->size = size > 0 && std::isfinite(size) ? size : 12.0;
  if (m) f->matrix = *m;
  f->cascade = std::move(cascade);
  f->features = std::move(features);
  return f;
}

double fromUnits(const Font& f, double v) { return v * f.Scale(); }

hb_position_t otMetric(const Font& f, hb_ot_metrics_tag_t tag, bool* ok) {
  hb_position_t v = 0;
  *ok = hb_ot_metrics_get_position(f.face->n->hb, tag, &v);
  return v;
}
}  // namespace

FontPtr CreateFont(const Descriptor& d, double size, const Matrix* m) {
  DescPtr md = d.face ? nullptr : MatchDescriptor(d, false);
  const Descriptor& use = d.face ? d : *md;
  if (!d.face && !md) return nullptr;
  return makeFont(use.face, size, m, d.cascade, d.features ? *d.features : std::vector<std::pair<uint32_t, int64_t>>{});
}

// Looks the name up both as a PostScript name and as a family. fontconfig returns its nearest
// font, so the face may bear another name; a caller that needs the exact one must compare.
FacePtr FaceNamed(const std::string& name) {
  if (!Start().empty()) return nullptr;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult res;
  FacePtr out;
  if (FcPattern* m = FcFontMatch(nullptr, p, &res)) {
    FcChar8* file = nullptr;
    int idx = 0;
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(m, FC_INDEX, 0, &idx);
      out = FaceAt(reinterpret_cast<const char*>(file), idx);
    }
    FcPatternDestroy(m);
  }
  FcPatternDestroy(p);
  return out;
}

std::string PostScriptName(const Face& f) {
  const char* n = f.n && f.n->ft ? FT_Get_Postscript_Name(f.n->ft) : nullptr;
  return n ? n : "";
}

uint32_t GlyphOf(const Face& f, char32_t c) { return f.n && f.n->ft ? FT_Get_Char_Index(f.n->ft, c) : 0; }

FontPtr SystemFont(double size, double weight, bool mono) {
  FacePtr f = fcMatch(mono ? "monospace" : "sans-serif", weight, false, "", false, 0);
  return makeFont(f, size, nullptr, {}, {});
}

// Changes the traits in mask to those in value and keeps the others, staying within the family.
// Null when the family has no face with the italic and bold wanted.
FontPtr CopyWithSymbolicTraits(const FontPtr& f, double size, const Matrix* m, uint32_t value, uint32_t mask) {
  if (!f) return nullptr;
  // An italic font with value and mask both bold yields bold italic.
  uint32_t want = (f->Traits() & ~mask) | (value & mask);
  bool italic = want & kItalicTrait;
  double w = f->face->weight;
  // Without bold in the mask the face's own weight is asked for again, so a light font stays light
  // when made italic.
  if (mask & kBoldTrait) w = (want & kBoldTrait) ? WeightTrait(700) : 0.0;
  FacePtr face = f->face;
  if ((f->Traits() & mask) != (want & mask)) {
    face = fcMatch(f->face->family, w, italic, base::ToLowerASCII(f->face->family), true, 0);
    // Of the masked traits just italic and bold are insisted on; a difference in monospace or
    // colour does not fail the copy.
    if (!face || (face->Traits() & mask & (kItalicTrait | kBoldTrait)) != (want & mask & (kItalicTrait | kBoldTrait)))
      return nullptr;
  }
  return makeFont(face, size > 0 ? size : f->size, m ? m : &f->matrix, f->cascade, f->features);
}

// A size of zero or less and a null matrix mean the font's own. An empty cascade in d leaves the
// font's in place, whereas features that are set replace the font's even when the list is empty.
FontPtr CopyWithAttributes(const FontPtr& f, double size, const Matrix* m, const Descriptor* d) {
  if (!f) return nullptr;
  auto cascade = f->cascade;
  auto features = f->features;
  if (d) {
    if (!d->cascade.empty()) cascade = d->cascade;
    if (d->features) features = *d->features;
  }
  return makeFont(f->face, size > 0 ? size : f->size, m ? m : &f->matrix, std::move(cascade), std::move(features));
}

namespace {
bool sameMatrix(const Matrix& a, const Matrix& b) {
  return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.tx == b.tx && a.ty == b.ty;
}
// A fallback font of the face at the base font's size and features, with
// the given matrix (null: none): one made before into *made when it is
// equal, else a new one (noted there).
FontPtr fallbackFont(FacePtr face, const Font& base, const Matrix* m, std::vector<FontPtr>* made) {
  if (made)
    for (const FontPtr& x : *made)
      if (x->face == face && x->size == base.size && sameMatrix(x->matrix, m ? *m : Matrix{}) && x->cascade.empty() &&
          x->features == base.features)
        return x;
  // The base's cascade is not handed on, which is why the search above asks for an empty one.
  FontPtr out = makeFont(std::move(face), base.size, m, {}, base.features);
  if (made) made->push_back(out);
  return out;
}
}  // namespace

// Tries in order a colour face for emoji, the font itself, its cascade, and then whatever
// fontconfig finds for the character. Null when nothing has it.
FontPtr FallbackFor(const FontPtr& f, char32_t r, bool emoji, std::vector<FontPtr>* made) {
  if (!f) return nullptr;
  if (emoji && !f->face->color) {
    // Emoji shown as emoji come from a colour face when one has them.
    FacePtr face = fcMatch("emoji", 0, false, "", false, r);
    if (face && face->color) return fallbackFont(std::move(face), *f, &f->matrix, made);
  }
  if (f->face->Covers(r)) return f;
  for (const DescPtr& d : f->cascade) {
    // Keeping the family makes an entry that is not installed drop out, instead of letting
    // fontconfig's substitute take its place in the order.
    DescPtr md = d->face ? d : MatchDescriptor(*d, true);
    // A cascade font is made without the base font's matrix, unlike the other fallbacks.
    if (md && md->face->Covers(r)) return fallbackFont(md->face, *f, nullptr, made);
  }
  FacePtr face = fcMatch(f->face->family, f->face->weight, f->face->italic, "", false, r);
  if (!face) return nullptr;
  return fallbackFont(std::move(face), *f, &f->matrix, made);
}

double Font::Ascent() const {
  bool ok;
  hb_position_t v = otMetric(*this, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ok);
  // FreeType's ascender is in font units as well, so both go through the same scale.
  return ok ? fromUnits(*this, v) : fromUnits(*this, face->n->ft->ascender);
}
double Font::Descent() const {
  bool ok;
  hb_position_t v = otMetric(*this, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &ok);
  // Fonts store the descender as a negative number, and the result is a positive distance: -200
  // units at a scale of 0.012 give 2.4.
  return ok ? -fromUnits(*this, v) : -fromUnits(*this, face->n->ft->descender);
}
double Font::Leading() const {
  bool ok;
  hb_position_t v = otMetric(*this, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &ok);
  return ok ? std::max(0.0, fromUnits(*this, v)) : 0.0;
}
double Font::UnderlinePosition() const {
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face->n->ft, FT_SFNT_POST));
  return post ? fromUnits(*this, post->underlinePosition) : 0.0;
}
double Font::UnderlineThickness() const {
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face->n->ft, FT_SFNT_POST));
  return post ? fromUnits(*this, post->underlineThickness) : 0.0;
}
double Font::XHeight() const {
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face->n->ft, FT_SFNT_OS2));
  // The x-height field exists from version 2 of the table on; without it the top of the glyph for
  // x is measured.
  if (os2 && os2->version != 0xFFFF && os2->version >= 2 && os2->sxHeight > 0)
    return fromUnits(*this, os2->sxHeight);
  uint32_t g = GlyphFor('x');
  if (!g) return 0;
  Rect r = Bounds(g);
  return r.y + r.h;
}

std::string Font::Table(uint32_t tag) const {
  hb_blob_t* b = hb_face_reference_table(face->n->hbFace, tag);
  unsigned len = 0;
  const char* d = hb_blob_get_data(b, &len);
  // Copied out before the blob is released. A table the font lacks gives an empty string.
  std::string out(d ? d : "", d ? len : 0);
  hb_blob_destroy(b);
  return out;
}

uint32_t Font::GlyphFor(char32_t r) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(face->n->hb, r, &g) ? g : 0;
}

// Gives the glyph's box with y rising from the baseline, after scale and matrix. Glyphs without
// ink, such as a space, give an empty box.
Rect Font::Bounds(uint32_t glyph) const {
  hb_glyph_extents_t e{};
  if (!hb_font_get_glyph_extents(face->n->hb, glyph, &e) || e.width == 0 || e.height == 0) return {};
  double k = Scale();
  double x0 = e.x_bearing * k, x1 = (e.x_bearing + e.width) * k;
  // HarfBuzz measures from the top edge with a normally negative height: bearing 700 and height
  // -700 span 0 to 700.
  double y1 = e.y_bearing * k, y0 = (e.y_bearing + e.height) * k;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // The matrix (a shear for synthetic italics) widens the box.
  const Matrix& m = matrix;
  // The four corners are transformed and boxed again: a shear c of 0.25 on a box 10 wide and 8
  // high gives x from 0 to 12.
  double xs[4] = {m.a * x0 + m.c * y0, m.a * x1 + m.c * y0, m.a * x0 + m.c * y1, m.a * x1 + m.c * y1};
  double ys[4] = {m.b * x0 + m.d * y0, m.b * x1 + m.d * y0, m.b * x0 + m.d * y1, m.b * x1 + m.d * y1};
  double ax = *std::min_element(xs, xs + 4), bx = *std::max_element(xs, xs + 4);
  double ay = *std::min_element(ys, ys + 4), by = *std::max_element(ys, ys + 4);
  return {ax + m.tx, ay + m.ty, bx - ax, by - ay};
}

namespace {
// What the outline callbacks below share through FreeType's user pointer. Points are scaled by k
// before the matrix is applied, so tx and ty are not in font units. The elements they write are 0
// move, 1 line, 2 quadratic, 3 cubic and 4 close.
struct pathSink {
  std::vector<PathElement>* out;
  double k;
  const Matrix* m;
  bool open = false;
  void pt(PathElement& e, int i, const FT_Vector* v) const {
    double x = v->x * k, y = v->y * k;
    e.pts[2 * i] = m->a * x + m->c * y + m->tx;
    e.pts[2 * i + 1] = m->b * x + m->d * y + m->ty;
  }
};
int moveTo(const FT_Vector* to, void* u) {
  auto* s = static_cast<pathSink*>(u);
  // FreeType does not report the end of a contour, so the next move closes the one before, and
  // Path closes the last.
  if (s->open) s->out->push_back(PathElement{4, {}});
  PathElement e{0, {}};
  s->pt(e, 0, to);
  s->out->push_back(e);
  s->open = true;
  // A value other than 0 would stop the decomposition.
  return 0;
}
int lineTo(const FT_Vector* to, void* u) {
  auto* s = static_cast<pathSink*>(u);
  PathElement e{1, {}};
  s->pt(e, 0, to);
  s->out->push_back(e);
  return 0;
}
int conicTo(const FT_Vector* c, const FT_Vector* to, void* u) {
  auto* s = static_cast<pathSink*>(u);
  PathElement e{2, {}};
  // Control points go before the end point, as in cubicTo.
  s->pt(e, 0, c);
  s->pt(e, 1, to);
  s->out->push_back(e);
  return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
  auto* s = static_cast<pathSink*>(u);
  PathElement e{3, {}};
  s->pt(e, 0, c1);
  s->pt(e, 1, c2);
  s->pt(e, 2, to);
  s->out->push_back(e);
  return 0;
}
}  // namespace

std::vector<PathElement> Font::Path(uint32_t glyph) const {
  std::vector<PathElement> out;
  FT_Face ft = face->n->ft;
  // Unscaled points come in font units whatever pixel size drawing last set on the shared face,
  // and pathSink does the scaling.
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return out;
  FT_Outline_Funcs fn{moveTo, lineTo, conicTo, cubicTo, 0, 0};
  pathSink s{&out, Scale(), &matrix};
  FT_Outline_Decompose(&ft->glyph->outline, &fn, &s);
  // A glyph without contours never opened one, so its path stays empty.
  if (s.open) out.push_back(PathElement{4, {}});
  return out;
}

// Faces are compared by pointer, and cascade entries by family and face in order; their other
// fields do not count.
bool Font::Equal(const Font& o) const {
  if (face != o.face || size != o.size || !sameMatrix(matrix, o.matrix) || features != o.features ||
      cascade.size() != o.cascade.size())
    return false;
  for (size_t i = 0; i < cascade.size(); i++)
    if (cascade[i]->family != o.cascade[i]->family || cascade[i]->face != o.cascade[i]->face) return false;
  return true;
}

// Mixes only fields that Equal compares, so equal fonts hash alike; fonts that differ just in
// features or cascade share a hash and are told apart by Equal.
size_t Font::Hash() const {
  size_t h = std::hash<const void*>()(face.get());
  h ^= std::hash<double>()(size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<double>()(matrix.c) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Does not start anything itself: null until Start has run, or when FreeType failed to start.
FT_Library freetype() { return st().ft; }

}  // namespace compat::coretext

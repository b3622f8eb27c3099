/*
 * Fills in a render request's defaults, derives the hash that identifies it and weighs a finished
 * result. Key hashes the members as they stand, so a request with Scale 0 and its completed twin
 * with Scale 2 get different keys; Complete has to run first for the two to share one.
 */
#include "internal/webview/request.h"

#include <openssl/evp.h>

#include <cstdio>

#include "ruvo/ui/ui.h"

BASE_JSON_DEFINE_RECORD(nadro::webview::DiagramColors)
BASE_JSON_DEFINE_RECORD(nadro::webview::RenderRequest)
BASE_JSON_DEFINE_RECORD(nadro::webview::MathBox)

namespace nadro::webview {

DiagramColors DefaultColors() {
  return {"#111318", "#e5e7eb", "#6b7280", "#60a5fa", "#9ca3af", "#1f232b", "#4b5563"};
}

RenderRequest Complete(RenderRequest r) {
  if (r.Scale <= 0) r.Scale = 2;
  if (r.Size <= 0) r.Size = 13.5;
  if (r.Kind == "mermaid" && !r.Diagram) r.Diagram = DefaultColors();
  return r;
}

std::string RenderRequest::Key() const {
  // The members as the encoder writes them (escaping <, > and &), with the
  // scale appended as one more member before the closing brace.
  std::string text = base::json::Marshal(*this).value();
  text.pop_back();
  text += ",\"Scale\":";
  if (!base::json::AppendFloat(text, Scale)) text += "0";
  text += '}';
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  // Only the first 16 digest bytes are used, two digits each: a first byte of 0xa7 gives "a" and
  // then "7".
  std::string out(32, '0');
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = hex[d[i] >> 4];
    out[2 * i + 1] = hex[d[i] & 15];
  }
  return out;
}

int64_t Rendered::cost() const {
  int64_t c = int64_t(SVG.size());
  if (PNG) c += int64_t(PNG->size());
  // The 64-bit factor comes first so that the whole product is computed in 64 bits.
  if (Bitmap) c += int64_t{4} * Bitmap->w * Bitmap->h;
  return c;
}

}  // namespace nadro::webview

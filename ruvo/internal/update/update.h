// Update records, the update key and its signature check, the order of
// version texts, confined extraction of update archives and delta updates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/internal/update/stream.h"

namespace ruvo::update {

// A delta update from one exact installed version.
struct Delta {
  std::string From;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Delta", json::Field("from", &Delta::From),
                        json::Field("url", &Delta::URL), json::Field("size", &Delta::Size),
                        json::Field("signature", &Delta::Signature));
  }
};

// The full archive of an earlier version.
struct Archive {
  std::string Version;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Archive", json::Field("version", &Archive::Version),
                        json::Field("url", &Archive::URL), json::Field("size", &Archive::Size),
                        json::Field("signature", &Archive::Signature));
  }
};

// The update manifest.
struct Manifest {
  std::string Version;
  std::string Notes;
  std::string Date;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
  std::vector<update::Delta> Deltas;
  std::vector<update::Archive> Previous;

  // The first delta that updates from exactly `from`, or nullptr.
  const update::Delta* Delta(std::string_view from) const;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields(
        "Manifest", json::Field("version", &Manifest::Version),
        json::Field("notes", &Manifest::Notes, json::omitempty),
        json::Field("date", &Manifest::Date, json::omitempty), json::Field("url", &Manifest::URL),
        json::Field("size", &Manifest::Size), json::Field("signature", &Manifest::Signature),
        json::Field("deltas", &Manifest::Deltas, json::omitempty),
        json::Field("previous", &Manifest::Previous, json::omitempty));
  }
};

using PublicKey = std::array<unsigned char, 32>;

// Standard base64 (padded; line breaks are skipped) to bytes; nullopt when
// the text is not of that form.
std::optional<std::string> DecodeBase64(std::string_view text);

// The 32-byte Ed25519 key from its base64 text (spaces around it ignored);
// "invalid update public key" otherwise.
base::Result<PublicKey> ParsePublicKey(std::string_view text);

// Checks the plain Ed25519 signature (base64 text) of `message`: the nil
// error, or "the update is not signed with the app's key".
base::Error Verify(const PublicKey& key, std::string_view message, std::string_view signature);

// Orders version texts: -1, 0 or 1.
int Compare(std::string_view a, std::string_view b);

// Extracts a gzip-compressed tar archive into `dest` (created when missing).
// Every name and link is resolved inside `dest`: nothing is written or
// followed outside it, whatever links the archive made earlier.
base::Error ExtractArchive(Reader& r, const std::string& dest);

// Builds the new tree `new_dir` (which must not exist yet) from the old tree
// and the delta file.
base::Error ApplyDelta(ReaderAt& delta, int64_t size, std::string_view from, std::string_view to,
                       const std::string& old_dir, const std::string& new_dir);

// Writes the new file (new_size bytes) from the old file and a patch.
base::Error Patch(Writer& out, int64_t new_size, ReaderAt& old, int64_t old_size, ReaderAt& patch,
                  int64_t patch_size);

}  // namespace ruvo::update

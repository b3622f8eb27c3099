// A composer draft's staged images and attached file references, kept in one
// folder per app, two files per draft key, so they survive a restart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace nadro::store {

struct DraftImage {
  std::string Data;
  std::string MimeType;
  bool operator==(const DraftImage&) const = default;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("DraftImage", j::Field("data", &DraftImage::Data), j::Field("mimeType", &DraftImage::MimeType));
  }
};

struct DraftFile {
  std::string Name;
  std::string Path;
  std::string Thumb;
  bool operator==(const DraftFile&) const = default;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("DraftFile", j::Field("name", &DraftFile::Name), j::Field("path", &DraftFile::Path),
                     j::Field("thumb", &DraftFile::Thumb, j::omitempty));
  }
};

// An empty Dir turns the store off. Failures are not reported: a draft whose
// attachments could not be saved comes back without them.
struct DraftAttachments {
  std::string Dir;

  std::vector<DraftImage> Load(std::string_view key) const;
  // An empty list deletes the key's file.
  void Save(std::string_view key, const std::vector<DraftImage>& images) const;
  std::vector<DraftFile> LoadFiles(std::string_view key) const;
  void SaveFiles(std::string_view key, const std::vector<DraftFile>& files) const;
};

}  // namespace nadro::store

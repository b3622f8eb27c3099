// Speech text: the reply texts of a transcript, the rows that name each
// reply, Markdown turned into speakable plain text, a guess of the text's
// language and pieces short enough for a voice. Lengths count UTF-16 units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hook/transcript/messages.h"

namespace nadro::logic {

using TranscriptRows = std::vector<hook::transcript::TranscriptMessagePtr>;

// The reply texts after the last user text row (of all rows without one).
std::vector<std::string> TurnTextBlocks(const TranscriptRows& rows);
// The id of the last reply text row of each finished reply; the reply still
// open at the end counts when includeLast is set.
std::vector<std::string> ReplyAnchorIDs(const TranscriptRows& rows, bool includeLast);
// Whether the row is a reply text row that can name its reply.
bool IsReplyAnchorRow(const hook::transcript::TranscriptMessage& row);
// Markdown as plain speakable text; fenced code becomes the placeholder
// ("Code omitted." when it is empty).
std::string MarkdownToSpeech(std::string_view markdown, std::string_view codePlaceholder);
// Pieces of at most maxLen UTF-16 units (0 or less means 220).
std::vector<std::string> SplitForSpeech(std::string_view text, int maxLen);
// "ja", "ko", "zh", "ru" or empty.
std::string DetectSpeechLang(std::string_view text);
// The key of one spoken reply: the JSON array of the five texts.
std::string SpeechReplyKey(std::string_view a, std::string_view b, std::string_view c,
                           std::string_view d, std::string_view anchorID);

}  // namespace nadro::logic

/*
 * Builds the text that answers questions asked asynchronously in a transcript, and finds such
 * answers again in later user messages. AsyncQuestionReply puts each answer under a quoted framing
 * of its question; ParseAsyncQuestionReply reads that form and falls back to a legacy one without
 * quotes. Reconciling walks the rows in order, keeps a list of waiting questions and writes
 * recovered answers into copies of their rows. AsyncQuestionScan takes rows one at a time and
 * reports which questions still wait. Both drop waiting questions at a turn marker, but only
 * reconciling also drops them at a user text that answers none.
 */
#include "internal/transcriptui/async.h"

#include <algorithm>

#include "base/utf/utf.h"

namespace nadro::transcriptui {

namespace transcript = hook::transcript;

namespace {

// Null for any other row, and for a question call that failed, which can't be answered. The
// pointer is borrowed from row.
const transcript::TranscriptToolCallMessage* asyncQuestionRow(const TranscriptMessagePtr& row) {
  auto* tc = dynamic_cast<const transcript::TranscriptToolCallMessage*>(row.get());
  if (!tc || !tc->Tool || tc->Tool->Name != kAsyncQuestionTool ||
      tc->Tool->State == transcript::kToolError)
    return nullptr;
  return tc;
}

// Takes the questions in any order and accepts a reply that leaves some out. From ">
// A?\n\nyes\n\n> B?\n\nno" it reads A? as yes and B? as no. Text that begins with no known framing
// rejects the whole reply.
std::optional<ParsedAnswers> parseFramedReply(const std::vector<AskUserQuestionItem>& questions,
                                              std::string_view reply) {
  struct Entry {
    std::string question, framing;
  };
  std::vector<Entry> entries;
  for (const AskUserQuestionItem& q : questions) {
    bool seen = false;
    // Answers are keyed by question text, so a repeated question gets a single entry.
    for (const Entry& e : entries) seen = seen || e.question == q.Question;
    if (!seen) entries.push_back({q.Question, AsyncQuestionFraming(q.Question)});
  }
  ParsedAnswers out;
  reply = jsTrim(reply);
  while (!reply.empty()) {
    size_t at = entries.size();
    // Questions alike in their first 512 bytes share a framing; the earlier one in the list is
    // then taken first, which is the order the reply was written in.
    for (size_t i = 0; i < entries.size(); ++i)
      if (reply.starts_with(entries[i].framing)) {
        at = i;
        break;
      }
    if (at == entries.size()) return std::nullopt;
    Entry e = std::move(entries[at]);
    // Removed before the end is searched, so the same framing quoted again inside the answer stays
    // part of the answer.
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(at));
    std::string_view rest = reply.substr(e.framing.size());
    size_t end = rest.size();
    for (const Entry& other : entries) {
      std::string needle = "\n\n" + other.framing;
      size_t p = rest.find(needle);
      // The nearest remaining framing ends the answer. A failed find gives npos, which is never
      // below end.
      if (p < end) end = p;
    }
    std::string_view answer = jsTrim(rest.substr(0, end));
    if (answer.empty()) return std::nullopt;
    out.insert_or_assign(e.question, std::string(answer));
    reply = jsTrim(rest.substr(end));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Stricter than the framed form: each question must appear, in list order, with an answer that
// isn't blank.
std::optional<ParsedAnswers> parseLegacyReply(const std::vector<AskUserQuestionItem>& questions,
                                              std::string_view reply) {
  ParsedAnswers out;
  reply = jsTrim(reply);
  for (size_t i = 0; i < questions.size(); ++i) {
    std::string head = questions[i].Question + "\n";
    if (!reply.starts_with(head)) return std::nullopt;
    std::string_view rest = reply.substr(head.size());
    size_t end = rest.size();
    size_t next = rest.size();
    if (i + 1 < questions.size()) {
      std::string sep = "\n\n" + questions[i + 1].Question + "\n";
      end = rest.find(sep);
      if (end == std::string_view::npos) return std::nullopt;
      // Skips the two newlines but keeps the next question, which the next round expects at the
      // start. In "yes\n\nQ2\nno" the separator is at 3, so the rest begins at 5 with Q2.
      next = end + 2;
    }
    std::string_view answer = jsTrim(rest.substr(0, end));
    if (answer.empty()) return std::nullopt;
    out.insert_or_assign(questions[i].Question, std::string(answer));
    reply = rest.substr(next);
  }
  return out;
}

TranscriptMessagePtr withRecoveredAnswers(const transcript::TranscriptToolCallMessage& row,
                                          const ParsedAnswers& parsed) {
  const transcript::TranscriptToolCall& call = *row.Tool;
  ParsedAnswers answers = parsed;
  // Answers already recorded on the call replace parsed ones for the same question.
  for (auto& [k, v] : AskUserAnswers(objectOf(call.ResultMeta), call.Result))
    answers.insert_or_assign(k, v);
  auto obj = std::make_shared<jsonx::Object>();
  for (auto& [k, v] : answers) obj->Set(k, Value(v));  // byte order of keys
  // A new object takes over the old members, so the metadata object shared with the source row
  // isn't edited.
  auto meta = std::make_shared<jsonx::Object>();
  for (jsonx::Member& m : jsonx::Entries(call.ResultMeta)) meta->Set(m.Key, m.Value);
  meta->Set("answers", Value(jsonx::ObjectPtr(std::move(obj))));
  auto copy = std::make_shared<transcript::TranscriptToolCallMessage>(row);
  copy->Tool->ResultMeta = Value(jsonx::ObjectPtr(std::move(meta)));
  return copy;
}

}  // namespace

// Cuts to at most max bytes without splitting a character: with max 512, a three-byte character
// starting at byte 511 is left out and 511 bytes remain. The result points into text.
std::string_view truncateUTF8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = static_cast<size_t>(base::utf::DecodeRune(text, i).size);
    if (i + n > max) break;
    i += n;
  }
  return text.substr(0, i);
}

// Line breaks become spaces so that the quote stays on one line. Writer and parser both call this,
// so a change here stops replies already in transcripts from being recognised.
std::string AsyncQuestionFraming(std::string_view question) {
  std::string flat(question);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::string out = "> ";
  out += truncateUTF8(flat, 512);
  out += "\n\n";
  return out;
}

std::optional<std::vector<AsyncQuestionAnswer>> AsyncQuestionAnswers(
    const std::vector<AskUserQuestionItem>& questions, const std::vector<int>& optionIndexes,
    const std::vector<std::string>& texts) {
  if (questions.empty()) return std::nullopt;
  std::vector<AsyncQuestionAnswer> out;
  for (size_t i = 0; i < questions.size(); ++i) {
    // Typed text wins over a chosen option. Lists shorter than the questions count as blank text
    // and as index -1.
    std::string_view text = i < texts.size() ? jsTrim(texts[i]) : std::string_view();
    if (!text.empty()) {
      out.push_back(AsyncQuestionAnswer{std::nullopt, std::string(text)});
      continue;
    }
    int idx = i < optionIndexes.size() ? optionIndexes[i] : -1;
    // One question without a usable answer fails the whole set, so no partial reply is sent.
    if (idx < 0 || static_cast<size_t>(idx) >= questions[i].Options.size()) return std::nullopt;
    out.push_back(AsyncQuestionAnswer{idx, ""});
  }
  return out;
}

std::pair<std::string, bool> AsyncQuestionReply(const std::vector<AskUserQuestionItem>& questions,
                                                const std::vector<int>& optionIndexes,
                                                const std::vector<std::string>& texts) {
  auto answers = AsyncQuestionAnswers(questions, optionIndexes, texts);
  if (!answers) return {"", false};
  std::string out;
  for (size_t i = 0; i < questions.size(); ++i) {
    if (i) out += "\n\n";
    out += AsyncQuestionFraming(questions[i].Question);
    const AsyncQuestionAnswer& a = (*answers)[i];
    // Safe to index by i, as success gives exactly one answer for each question.
    out += a.OptionIndex ? questions[i].Options[static_cast<size_t>(*a.OptionIndex)].Label : a.Text;
  }
  return {std::move(out), true};
}

std::optional<ParsedAnswers> ParseAsyncQuestionReply(
    const std::vector<AskUserQuestionItem>& questions, std::string_view reply) {
  if (questions.empty()) return std::nullopt;
  // Every framing begins "> " and a legacy reply with its first question:
  // most user messages are no reply at all and stop here.
  std::string_view trimmed = jsTrim(reply);
  if (!trimmed.starts_with("> ") &&
      !(trimmed.starts_with(questions[0].Question) &&
        trimmed.substr(questions[0].Question.size()).starts_with('\n')))
    return std::nullopt;
  if (auto framed = parseFramedReply(questions, reply)) return framed;
  // Also reached by text starting with "> ", since a legacy question may itself begin that way.
  return parseLegacyReply(questions, reply);
}

std::vector<TranscriptMessagePtr> ReconcileAsyncQuestionAnswers(
    const std::vector<TranscriptMessagePtr>& rows) {
  std::vector<TranscriptMessagePtr> out;
  std::vector<size_t> restarts;
  ReconcileAsyncQuestionAnswersFrom(rows, 0, out, restarts);
  return out;
}

// Expects out to hold the first from rows already reconciled and restarts to hold one entry for
// each of them; otherwise the indexes don't line up. It starts with nothing pending, so from must
// be a restart point.
void ReconcileAsyncQuestionAnswersFrom(const std::vector<TranscriptMessagePtr>& rows, size_t from,
                                       std::vector<TranscriptMessagePtr>& out,
                                       std::vector<size_t>& restarts) {
  out.insert(out.end(), rows.begin() + static_cast<ptrdiff_t>(std::min(from, rows.size())),
             rows.end());
  // A rerun from the first question still waiting, with none waiting,
  // reconciles every later row the same.
  std::vector<size_t> pending;
  for (size_t i = from; i < out.size(); ++i) {
    // Noted before row i is handled. With a question at row 3 still pending, rows 4 and 5 both
    // record 3, because a rerun from later would miss that question.
    restarts.push_back(pending.empty() ? i : pending.front());
    if (asyncQuestionRow(out[i])) {
      pending.push_back(i);
      continue;
    }
    if (out[i]->MessageKind() == transcript::kKindTurnMarker) {
      pending.clear();
      continue;
    }
    auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(out[i].get());
    if (!u) continue;
    bool matched = false;
    // Newest question first, and one user text fills at most one row.
    for (size_t j = pending.size(); j-- > 0;) {
      auto* tc = dynamic_cast<const transcript::TranscriptToolCallMessage*>(out[pending[j]].get());
      if (!tc || !tc->Tool) continue;
      auto parsed = ParseAsyncQuestionReply(AskUserQuestions(tc->Tool->Input), u->Text);
      if (!parsed) continue;
      out[pending[j]] = withRecoveredAnswers(*tc, *parsed);
      // The row stays pending after a match, so a later reply with further answers is tried on it
      // too.
      matched = true;
      break;
    }
    // The user has moved on to something else; later texts must not be taken as replies to these
    // questions.
    if (!matched) pending.clear();
  }
  // One entry past the last row, for rows appended later.
  restarts.push_back(pending.empty() ? out.size() : pending.front());
}

std::vector<std::string> ActiveAsyncQuestionIDs(const std::vector<TranscriptMessagePtr>& rows) {
  AsyncQuestionScan scan;
  for (const TranscriptMessagePtr& row : rows) scan.Add(row);
  return scan.IDs();
}

void AsyncQuestionScan::Add(const TranscriptMessagePtr& row) {
  if (auto* tc = asyncQuestionRow(row)) {
    auto qs = std::make_shared<const std::vector<AskUserQuestionItem>>(
        AskUserQuestions(tc->Tool->Input));
    RecordedAnswers recorded = AskUserAnswers(objectOf(tc->Tool->ResultMeta), tc->Tool->Result);
    bool waiting = false;
    // A single question without a recorded answer keeps the row waiting; a call with no questions
    // never waits.
    for (const AskUserQuestionItem& q : *qs) waiting = waiting || !RecordedAnswerText(q, recorded).second;
    if (!waiting) return;
    for (Entry& e : entries_)
      if (e.id == tc->ID) {
        e.questions = std::move(qs);
        return;
      }
    entries_.push_back(Entry{tc->ID, std::move(qs)});
    return;
  }
  if (row->MessageKind() == transcript::kKindTurnMarker) {
    entries_.clear();
    return;
  }
  auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(row.get());
  if (!u) return;
  // Only a text that begins a framing or an entry's first question can
  // be a reply; most user messages are neither.
  const std::string_view text = jsTrim(u->Text);
  const bool framed = text.starts_with("> ");
  // Tests each entry separately, so one text can clear several, where reconciling stops at the
  // first match.
  std::erase_if(entries_, [&](const Entry& e) {
    // Guards the [0] below.
    if (e.questions->empty()) return false;
    const std::string& first = (*e.questions)[0].Question;
    if (!framed && !(text.starts_with(first) && text.substr(first.size()).starts_with('\n')))
      return false;
    return ParseAsyncQuestionReply(*e.questions, u->Text).has_value();
  });
}

std::vector<std::string> AsyncQuestionScan::IDs() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.id);
  return out;
}

}  // namespace nadro::transcriptui

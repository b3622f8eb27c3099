/*
 * Turns loosely shaped tool data into typed questions and answer texts, and links a pending
 * question to its transcript row. AskUserQuestions reads a tool's input, while AskUserAnswers runs
 * a fixed series of small readers that write into one shared RecordedAnswers map. The order of
 * those readers decides which answer wins when two of them write the same key. RecordedAnswerText
 * then takes a question from the first and the map from the second, looks the answer up by
 * question text or id and swaps option ids for labels. Members of an unexpected type are passed
 * over, so odd input yields fewer entries instead of an error.
 */
#include "internal/transcriptui/questions.h"

#include <re2/re2.h>

#include <cmath>

#include "base/utf/utf.h"
#include "hook/transcript/values.h"

namespace nadro::transcriptui {

namespace transcript = hook::transcript;

namespace {

// The first key whose member is text, even empty.
std::string firstStr(const Value& v, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const std::string* s = stringMember(v, k)) return *s;
  return "";
}

// Only a real boolean counts: the text "true" or the number 1 reads as false.
bool isTrue(const Value* v) { return v && v->bool_if() && *v->bool_if(); }

// Accepts whole numbers that fit an int and gives nullopt otherwise, so 1.5 and 3000000000 are
// dropped while -1 is kept. Whether the index points at an option is checked later, in
// RecommendedBadgeIndex.
std::optional<int> recommendedIndex(const Value& q) {
  const Value* m = member(q, "recommended");
  if (!m) return std::nullopt;
  std::optional<double> d = numberValue(*m);
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 2147483647.0)
    return std::nullopt;
  // The range test above must come first, because converting a double outside the range of int is
  // undefined behaviour.
  return static_cast<int>(*d);
}

// Options may be bare texts or objects, even mixed in one list. Anything else, and any option
// whose label ends up empty, is left out, so {"description":"no label"} and 7 add nothing.
std::vector<AskUserQuestionOption> normalizeOptions(const Value* v) {
  std::vector<AskUserQuestionOption> out;
  const jsonx::List* l = v ? v->list() : nullptr;
  if (!l) return out;
  for (const Value& e : *l) {
    AskUserQuestionOption o;
    if (const std::string* s = e.string_if()) {
      o.Label = *s;
    } else if (isObject(e)) {
      o.Label = firstStr(e, {"label", "title"});
      o.Description = str(e, "description");
      o.ID = str(e, "id");
      o.Preview = str(e, "preview");
    } else {
      continue;
    }
    if (!o.Label.empty()) out.push_back(std::move(o));
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Text elements of a list joined with ", ".
std::string joinedTexts(const jsonx::List* l) {
  std::vector<std::string> parts;
  if (l)
    for (const Value& e : *l)
      if (const std::string* s = e.string_if()) parts.push_back(*s);
  return join(parts, ", ");
}

// Takes a text as it is, or joins the texts of a list. An absent value or another type gives "",
// because joinedTexts accepts a null list.
std::string joinedStrings(const Value* v) {
  if (!v) return "";
  if (const std::string* s = v->string_if()) return *s;
  return joinedTexts(v->list());
}

// Tries the sources in order of preference: chosen options, then typed input, then a plain answer.
// An empty source falls through, so selectedOptions [] with customInput "mine" gives "mine".
std::string selectedAnswer(const Value& o) {
  std::string sel = joinedTexts(listMember(o, "selectedOptions"));
  if (!sel.empty()) return sel;
  std::string_view custom = str(o, "customInput");
  if (!custom.empty()) return std::string(custom);
  return std::string(str(o, "answer"));
}

std::string piAskUserResponse(const Value* v) {
  if (!v || !isObject(*v)) return "";
  // A text member settles the result even when it is empty; selections and comment are then not
  // read.
  if (const std::string* t = stringMember(*v, "text")) return *t;
  std::string sel = joinedStrings(member(*v, "selections"));
  std::string_view comment = str(*v, "comment");
  // The comment is only appended to a selection. Selections s1 and s2 with comment c give "s1, s2
  // — c"; a comment alone gives "".
  if (!comment.empty() && !sel.empty()) {
    sel += " — ";
    sel += comment;
  }
  return sel;
}

// Overwrites an existing entry, which is what lets a later reader replace an earlier one's answer.
void put(RecordedAnswers& out, std::string_view key, std::string value) {
  out.insert_or_assign(std::string(key), std::move(value));
}

void addAnswerMap(const Value& meta, RecordedAnswers& out) {
  const Value* answers = member(meta, "answers");
  // An answers member that is a list is left to addQuestionnaireAnswers and addPiAskUserAnswers,
  // which read the same key.
  if (!answers || !isObject(*answers)) return;
  for (const jsonx::Member& m : jsonx::Entries(*answers)) {
    if (const std::string* s = m.Value.string_if()) {
      // An empty text is recorded here, so the question counts as answered with "". The nested
      // list form below records only a non-empty join.
      put(out, m.Key, *s);
    } else if (isObject(m.Value)) {
      if (const jsonx::List* l = listMember(m.Value, "answers")) {
        std::string joined = joinedTexts(l);
        if (!joined.empty()) put(out, m.Key, std::move(joined));
      }
    }
  }
}

void addSingleAnswer(const Value& meta, RecordedAnswers& out) {
  const std::string* q = stringMember(meta, "question");
  if (!q) return;
  std::string a = selectedAnswer(meta);
  if (!a.empty()) put(out, *q, std::move(a));
}

// Stores each answer under both its id and its question text when both exist, since
// RecordedAnswerText may look up either. The answer is copied, not moved, because the second put
// still needs it.
void addResultAnswers(const Value& meta, RecordedAnswers& out) {
  const jsonx::List* results = listMember(meta, "results");
  if (!results) return;
  for (const Value& r : *results) {
    if (!isObject(r)) continue;
    std::string a = selectedAnswer(r);
    if (a.empty()) continue;
    if (const std::string* id = stringMember(r, "id")) put(out, *id, a);
    if (const std::string* q = stringMember(r, "question")) put(out, *q, a);
  }
}

void addQuestionnaireAnswers(const Value& meta, RecordedAnswers& out) {
  const jsonx::List* answers = listMember(meta, "answers");
  if (!answers) return;
  for (const Value& a : *answers) {
    // No object check is needed: stringMember gives null for an element that has no members.
    const std::string* id = stringMember(a, "id");
    const std::string* label = stringMember(a, "label");
    if (id && label) put(out, *id, *label);
  }
}

// Handles two shapes: one question with its response directly in meta, then a list of answers. The
// list comes second, so it wins for a repeated question.
void addPiAskUserAnswers(const Value& meta, RecordedAnswers& out) {
  if (const std::string* q = stringMember(meta, "question")) {
    std::string text = piAskUserResponse(member(meta, "response"));
    if (!text.empty()) put(out, *q, std::move(text));
  }
  const jsonx::List* answers = listMember(meta, "answers");
  if (!answers) return;
  const jsonx::List* questions = listMember(meta, "questions");
  for (size_t i = 0; i < answers->size(); ++i) {
    const Value& a = (*answers)[i];
    if (!isObject(a)) continue;
    std::string question(str(a, "question"));
    std::string text = piAskUserResponse(member(a, "response"));
    // An entry that doesn't name its question borrows the one at the same position in questions.
    // This happens only when its response gave text, and before the fallback to answer below, so
    // an entry with just an answer must carry its own question.
    if (!text.empty() && question.empty() && questions && i < questions->size())
      question = str((*questions)[i], "question");
    if (text.empty()) text = joinedStrings(member(a, "answer"));
    if (!question.empty() && !text.empty()) put(out, question, std::move(text));
  }
}

// Byte-wise patterns: their literals are ASCII, so they read valid and
// invalid UTF-8 alike.
re2::RE2::Options latin1() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

void addGrokUserAnswers(const Value& meta, RecordedAnswers& out) {
  const Value* ua = member(meta, "UserAnswered");
  if (!ua || !isObject(*ua)) return;
  const std::string* msg = stringMember(*ua, "message");
  if (!msg) return;
  // The value part may be empty so that a pair such as "R"="" is still matched and consumed; the
  // loop below then records nothing for it.
  static const re2::RE2 pair(R"re("([^"]+)"="([^"]*)")re", latin1());
  re2::StringPiece in(*msg);
  std::string key, value;
  // Each match moves the start of in past the pair, so the loop ends once no further pair is
  // found.
  while (re2::RE2::FindAndConsume(&in, pair, &key, &value))
    if (!value.empty()) put(out, key, value);
}

// Splits the text into lines and records those of the form "Question Q: Selected option(s) A".
// Other lines are ignored.
void addCursorAnswers(std::string_view text, RecordedAnswers& out) {
  static const re2::RE2 line(R"(^Question (.+?): Selected option\(s\) (.+)$)", latin1());
  size_t start = 0;
  auto handle = [&](std::string_view l) {
    if (l.empty()) return;
    re2::StringPiece q, a;
    if (!re2::RE2::FullMatch(l, line, &q, &a)) return;
    // The pattern allows extra spaces around both parts, so "Question  Q : Selected option(s)  ans
    // " is trimmed to the key "Q" and the value "ans".
    std::string_view qt = jsTrim(std::string_view(q.data(), q.size()));
    std::string_view at = jsTrim(std::string_view(a.data(), a.size()));
    if (!q.empty() && !at.empty()) put(out, qt, std::string(at));
  };
  size_t i = 0;
  while (i < text.size()) {
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    // In UTF-8 a byte of 0x80 or more cannot stand alone, so such a byte is stepped over and not
    // taken for a line end, whatever code point the decoder reports.
    bool invalid = r.size == 1 && static_cast<unsigned char>(text[i]) >= 0x80;
    if (!invalid && isLineTerminator(r.r)) {
      handle(text.substr(start, i - start));
      // Terminators differ in width: a line feed takes one byte, U+2028 takes three. A CR LF pair
      // produces an empty line, which handle skips.
      start = i + static_cast<size_t>(r.size);
    }
    i += static_cast<size_t>(r.size);
  }
  // The last line has no terminator to trigger handle inside the loop.
  handle(text.substr(start));
}

}  // namespace

// The match is exact and case-sensitive: "ask" is accepted, "Ask" is not.
bool IsQuestionToolName(std::string_view name) {
  for (std::string_view n : {"ask", "ask_user", "question", "AskQuestion", "ask_question",
                             "questionnaire", "AskUserQuestion", "request_user_input",
                             "request_user_input_async"})
    if (name == n) return true;
  return false;
}

std::vector<AskUserQuestionItem> AskUserQuestions(const Value& input) {
  std::vector<AskUserQuestionItem> out;
  if (!isObject(input)) return out;
  // Holds pointers into input, so the questions are not copied before being read.
  std::vector<const Value*> elems;
  if (const jsonx::List* l = listMember(input, "questions")) {
    for (const Value& e : *l) elems.push_back(&e);
  } else {
    // Without a questions list the input itself is read as one question. An empty list does not
    // come here and yields no questions.
    elems.push_back(&input);
  }
  for (const Value* e : elems) {
    if (!isObject(*e)) continue;
    AskUserQuestionItem q;
    q.Question = firstStr(*e, {"question", "prompt", "title"});
    // firstStr stops at the first text member even if it is empty, so
    // {"question":"","prompt":"Q?"} is dropped and the prompt is not used.
    if (q.Question.empty()) continue;
    q.ID = str(*e, "id");
    q.Header = firstStr(*e, {"header", "label"});
    for (std::string_view k : {"multiSelect", "multi_select", "multi", "multiple", "allowMultiple"})
      if (isTrue(member(*e, k))) q.MultiSelect = true;
    q.RecommendedIndex = recommendedIndex(*e);
    q.Options = normalizeOptions(member(*e, "options"));
    // choices is consulted only when options gave nothing usable, as with options [5] and choices
    // ["c"].
    if (q.Options.empty()) q.Options = normalizeOptions(member(*e, "choices"));
    out.push_back(std::move(q));
  }
  return out;
}

// The metadata readers need an object, but the text result is read whatever metadata is. Readers
// run from first to last and later ones overwrite, so reordering these calls changes which answer
// is shown.
RecordedAnswers AskUserAnswers(const Value& metadata, const Value& result) {
  RecordedAnswers out;
  if (isObject(metadata)) {
    addAnswerMap(metadata, out);
    addSingleAnswer(metadata, out);
    addResultAnswers(metadata, out);
    addQuestionnaireAnswers(metadata, out);
    addPiAskUserAnswers(metadata, out);
    addGrokUserAnswers(metadata, out);
    if (const std::string* r = stringMember(metadata, "result")) addCursorAnswers(*r, out);
  }
  if (const std::string* r = result.string_if()) addCursorAnswers(*r, out);
  return out;
}

// The flag is false only when nothing is recorded under the question or its id; a recorded empty
// answer gives {"", true}. Otherwise the answer is split at commas and ids are replaced by labels:
// with options a=Alpha and b=Beta, "a,b" becomes "Alpha, Beta".
std::pair<std::string, bool> RecordedAnswerText(const AskUserQuestionItem& q,
                                                const RecordedAnswers& recorded) {
  auto it = recorded.find(q.Question);
  if (it == recorded.end()) it = recorded.find(q.ID);
  if (it == recorded.end()) return {"", false};
  const std::string& raw = it->second;
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = raw.find(',', start);
    std::string_view piece = jsTrim(std::string_view(raw).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    // Blank pieces are dropped, so a trailing comma adds nothing. This also keeps options without
    // an id from matching, as their empty ID would equal an empty piece.
    if (!piece.empty()) {
      std::string shown(piece);
      for (const AskUserQuestionOption& o : q.Options)
        if (o.ID == piece) {
          shown = o.Label;
          break;
        }
      pieces.push_back(std::move(shown));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An answer of only commas and spaces, such as " , ", is returned unchanged.
  if (pieces.empty()) return {raw, true};
  return {join(pieces, ", "), true};
}

// Finds the newest running question call by scanning from the end. A non-empty ToolUseID must
// match too; an empty one accepts the first running question met.
std::optional<size_t> PendingQuestionTwin(const std::vector<TranscriptMessagePtr>& rows,
                                          const std::optional<PendingQuestion>& pending) {
  if (!pending) return std::nullopt;
  // The test reads i before lowering it, so the unsigned index stops at 0 and an empty list skips
  // the loop.
  for (size_t i = rows.size(); i-- > 0;) {
    auto* tc = dynamic_cast<const transcript::TranscriptToolCallMessage*>(rows[i].get());
    if (!tc || !tc->Tool) continue;
    const transcript::TranscriptToolCall& call = *tc->Tool;
    if (call.State != transcript::kToolRunning || !IsQuestionToolName(call.Name)) continue;
    if (!pending->ToolUseID.empty() && call.ToolUseID != pending->ToolUseID) continue;
    return i;
  }
  return std::nullopt;
}

std::vector<TranscriptMessagePtr> WithoutPendingQuestionTwin(
    const std::vector<TranscriptMessagePtr>& rows, const std::optional<PendingQuestion>& pending) {
  std::optional<size_t> twin = PendingQuestionTwin(rows, pending);
  if (!twin) return rows;
  std::vector<TranscriptMessagePtr> out;
  // Finding a twin proves that rows is not empty, so the subtraction cannot wrap.
  out.reserve(rows.size() - 1);
  out.insert(out.end(), rows.begin(), rows.begin() + static_cast<ptrdiff_t>(*twin));
  out.insert(out.end(), rows.begin() + static_cast<ptrdiff_t>(*twin) + 1, rows.end());
  return out;
}

// Gives -1 for no badge. The bounds are checked here because recommendedIndex lets through values
// such as -1 or an index past the last option.
int RecommendedBadgeIndex(const AskUserQuestionItem& q) {
  if (q.RecommendedIndex && *q.RecommendedIndex >= 0 &&
      static_cast<size_t>(*q.RecommendedIndex) < q.Options.size())
    return *q.RecommendedIndex;
  return -1;
}

std::string BadgedOptionLabel(std::string_view label) {
  // RE2's \s is exactly tab, line feed, form feed, carriage return and space.
  static const re2::RE2 suffix(R"(\s*\(Recommended\)$)");
  std::string out(label);
  re2::RE2::GlobalReplace(&out, suffix, "");
  // A label that is nothing but "(Recommended)" would be left blank, so it is kept whole.
  if (out.empty()) return std::string(label);
  return out;
}

}  // namespace nadro::transcriptui

#include "hook/gatewayapi/streams.h"

#include <algorithm>
#include <utility>

namespace hook::gatewayapi {

PtyClientMessage PtyAckMessage(int64_t total_bytes) {
  PtyClientMessage m;
  m.Type = kPtyAck;
  m.Bytes = total_bytes;
  return m;
}

PtyClientMessage PtyInputMessage(std::string data) {
  PtyClientMessage m;
  m.Type = kPtyInput;
  m.Data = std::move(data);
  return m;
}

PtyClientMessage PtyResizeMessage(int64_t cols, int64_t rows) {
  PtyClientMessage m;
  m.Type = kPtyResize;
  m.Cols = std::min(cols, kPtyMaxCols);
  m.Rows = std::min(rows, kPtyMaxRows);
  return m;
}

PtyClientMessage PtyScrollMessage(std::string direction, int64_t lines) {
  PtyClientMessage m;
  m.Type = kPtyScroll;
  m.Direction = std::move(direction);
  m.Lines = lines;
  return m;
}

PtyClientMessage PtySelectMessage(std::string pane) {
  PtyClientMessage m;
  m.Type = kPtySelect;
  m.Pane = std::move(pane);
  return m;
}

TranscriptV2ClientMessage TranscriptResetMessage() {
  TranscriptV2ClientMessage m;
  m.Type = kTranscriptReset;
  return m;
}

TranscriptV2ClientMessage TranscriptRewindMessage(std::string message_id) {
  TranscriptV2ClientMessage m;
  m.Type = kTranscriptRewind;
  m.MessageID = std::move(message_id);
  return m;
}

TranscriptV2ClientMessage TranscriptOlderMessage() {
  TranscriptV2ClientMessage m;
  m.Type = kTranscriptOlder;
  m.Limit = kTranscriptOlderLimit;
  return m;
}

}  // namespace hook::gatewayapi

#define HOOK_GATEWAYAPI_DEFINE(T) BASE_JSON_DEFINE_RECORD(hook::gatewayapi::T)
HOOK_GATEWAYAPI_STREAM_RECORDS(HOOK_GATEWAYAPI_DEFINE)
#undef HOOK_GATEWAYAPI_DEFINE

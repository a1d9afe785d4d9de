#pragma once
// The stand-in's chat and embedding endpoints ("/v1/chat/completions", "/v1/embeddings"),
// added to the server before it listens. They read their own keys from `behaviour.raw`;
// every request body is recorded by the server's logger in `log`.
//
// "script": PATH             read "chat" and "embed" from this file at every request
//                            instead (a test rewrites it between requests)
// "chat": {                                  (all optional)
//   "text": "...",          the answer; streamed in word pieces (" pleuvait"), each piece
//                           but the first beginning with its space
//   "tokens": ["..", ..],   the streamed pieces themselves (the whole answer is their join)
//   "repeat": N,            the pieces N times over (a long stream)
//   "variants": [..],       how the stream is framed, any of:
//       "crlf"              lines end with CR LF
//       "nospace"           "data:" without the space before the JSON
//       "splitLines"        every data line is written in two writes, cut mid-line
//       "splitUtf8"         every line with a multi-byte character is cut inside it
//       "comments"          comment, "event:", "id:", "retry:", "DATA:" and "data" lines
//                           (never carrying a piece for the reader)
//       "afterDone"         "data: [DONE]" halfway; later pieces follow it
//       "noFinalNewline"    after the normal end, one more piece on a line without LF
//   "dropAfter": N,         the connection is dropped after the N-th piece
//   "holdAfter": N,         after the N-th piece the stream waits until "releaseFile"
//   "releaseFile": PATH     exists (or the client goes), then goes on
//   "pauseMs": N,           a pause after every write
//   "status": N,            answer this status (400..599) with an error object
//   "wholeBody": "...",     the exact body of a whole (non-streamed) answer
//   "wholeBreaks": true,    the whole answer breaks off halfway (connection dropped)
//   "pieces": ["..", ..]    the exact writes of a streamed answer
// }
// "embed": {
//   "dims": N,              vector length (default 64); identical texts give identical
//                           vectors, unrelated texts nearly orthogonal ones
//   "mode": "...",          "reverse" (items in reverse order), "missingIndex" (first item
//                           without "index"), "sameIndex" (second item repeats index 0),
//                           "duplicateIndexKey" / "duplicateEmbeddingKey" (the key twice
//                           in the first item), "indexAsText", "fewer" (last item left
//                           out), "more" (one item too many), "notJson"
//   "status": N,            answer this status (400..599)
//   "body": "..."           the exact body
// }
#include "behaviour.hpp"

#include <httplib.h>

#include <string>
#include <vector>

namespace standin {

void add_inference_routes(httplib::Server& server, const Behaviour& behaviour, RequestLog& log);

// The vector the stand-in gives a text (L2-normalised, `dims` values).
std::vector<float> standin_vector(const std::string& text, int dims);

}  // namespace standin

#pragma once
// The stand-in's chat and embedding endpoints ("/v1/chat/completions", "/v1/embeddings"),
// added to the server before it listens. They read their own keys from `behaviour.raw` and
// may record what they saw in `log`.
#include "behaviour.hpp"

#include <httplib.h>

namespace standin {

void add_inference_routes(httplib::Server& server, const Behaviour& behaviour, RequestLog& log);

}  // namespace standin

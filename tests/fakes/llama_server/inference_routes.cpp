#include "inference_routes.hpp"

namespace standin {

void add_inference_routes(httplib::Server&, const Behaviour&, RequestLog&) {}

}  // namespace standin

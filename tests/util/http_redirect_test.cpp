// Where a followed redirect may lead: a request made over https never goes on in clear.
#include "util/http.hpp"

#include <gtest/gtest.h>

namespace ardel::http {
namespace {

TEST(RedirectProtocols, AnHttpsAddressFollowsOnlyToHttps) {
  struct Case {
    const char* url;
    const char* allowed;
  };
  const Case cases[] = {
      {"https://huggingface.co/api/models/x?blobs=true", "https"},
      {"HTTPS://hub.example/file", "https"},
      {"hTTps://127.0.0.1:8443/", "https"},
      {"http://127.0.0.1:5000/repo/resolve/main/f.gguf", "http,https"},
      {"HTTP://localhost/", "http,https"},
      {"no scheme at all", "http,https"},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_protocols(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace ardel::http

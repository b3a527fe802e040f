// The interactive API page under /swagger/ and the API document it serves.
//
// The page serves quilld's one document (apps/quilld/docs), instance
// "swagger", as /swagger/doc.json, from any request thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace net {
struct Request;
struct Response;
}  // namespace net

namespace quilld {

// The document of the instance, made afresh each time; nothing for an
// instance other than the document's own.
std::optional<std::string> ReadDoc(const std::string& instance);

// Answers a request whose path starts with "/swagger/": the page's files and
// the document.
void SwaggerHandler(const net::Request& req, net::Response& res);

// One file of the page, embedded in the program when it is built (the
// generated swagger_files.cpp, from npm's swagger-ui-dist and the page's own
// files in apps/quilld/swagger/).
struct EmbeddedFile {
  const char* name;  // the path under /swagger/
  const char* contentType;  // texts are sent as UTF-8
  const char* data;
  size_t size;
};
extern const EmbeddedFile kSwaggerFiles[];
extern const size_t kSwaggerFilesCount;

}  // namespace quilld

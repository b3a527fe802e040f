// The interactive API page under /swagger/ and the registry of API documents
// it serves.
//
// A document registers itself under an instance name while the program
// starts (apps/quilld/docs registers "swagger"); the page serves that
// instance's document as /swagger/doc.json. Registration happens before main
// runs, lookups afterwards from any request thread: the registry is written
// only while the program starts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace net {
struct Request;
struct Response;
}  // namespace net

namespace quilld {

// readDoc produces the document's text each time it is asked.
void RegisterDoc(const std::string& instance, std::function<std::string()> readDoc);
// The document of the instance; nothing when none is registered.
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

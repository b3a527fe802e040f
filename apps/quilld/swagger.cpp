/*
 * Serves the interactive API page: ReadDoc gives the generated document only for its own instance
 * name, and SwaggerHandler answers GET and HEAD under /swagger/ with the document as doc.json or
 * with an embedded file matched by exact name. Any other method gets 405 and any other name 404,
 * both as plain text.
 */
#include "apps/quilld/swagger.h"

#include "net/http_server.h"

#include "apps/quilld/docs/docs.h"
#include "apps/quilld/quilld.h"

namespace quilld {

std::optional<std::string> ReadDoc(const std::string& instance) {
  if (instance != docs::SwaggerInfo.InfoInstanceName) return std::nullopt;
  return docs::SwaggerInfo.ReadDoc();
}

void SwaggerHandler(const net::Request& req, net::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    WritePlainError(res, 405, "Method Not Allowed");
    return;
  }
  // The route is the "/swagger/" prefix, so the cut is safe; "/swagger/" alone serves index.html.
  std::string file = req.path.substr(std::string("/swagger/").size());
  if (file.empty()) file = "index.html";
  if (file == "doc.json") {
    res.status = 200;
    res.set_content(docs::SwaggerInfo.ReadDoc(), "application/json; charset=utf-8");
    return;
  }
  for (size_t i = 0; i < kSwaggerFilesCount; ++i) {
    const EmbeddedFile& f = kSwaggerFiles[i];
    if (file != f.name) continue;
    std::string body(f.data, f.size);
    if (file == "swagger-initializer.js") {
      // The page loads its document from this server at the loopback address.
      const std::string mark = "{{PORT}}";
      // Replaces every mark; the search resumes at the inserted digits, which can never hold the
      // mark again.
      for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at)) {
        body.replace(at, mark.size(), std::to_string(app().port));
      }
    }
    std::string type = f.contentType;
    // Texts get a charset and images do not: "text/html" becomes "text/html; charset=utf-8".
    if (type.rfind("image/", 0) != 0) type += "; charset=utf-8";
    res.status = 200;
    res.set_content(std::move(body), type);
    return;
  }
  WritePlainError(res, 404, "404 page not found");
}

}  // namespace quilld

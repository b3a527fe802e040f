// quilld's API document: an OpenAPI 2.0 (Swagger) description of its
// commands, served as /swagger/doc.json and read by the API page.
//
// SwaggerInfo holds the document's description values and a template, a JSON
// text with placeholders between LeftDelim and RightDelim that ReadDoc fills
// from those values. The template's paths and definitions are fixed tables of
// this package; tests hold every definition against the request decoders and
// reply writers of net/messages.h, so the document lists the keys the server
// reads and writes. The API page (apps/quilld/swagger.h) serves it as the
// instance InfoInstanceName.
//
// Everything here is built during static initialisation and only read after
// it, by any thread.
#pragma once

#include <string>
#include <vector>

namespace docs {

struct DocInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;
  std::string InfoInstanceName;
  std::string SwaggerTemplate;
  std::string LeftDelim;
  std::string RightDelim;

  // The template with every placeholder replaced: the schemes as a JSON list,
  // the texts escaped for a JSON string. A placeholder that names no value is
  // left as it stands.
  std::string ReadDoc() const;
};

extern const DocInfo SwaggerInfo;

}  // namespace docs

// The reason phrases of the HTTP statuses quilld answers with, for its error
// bodies and for its API document, which is built without the server.
#pragma once

#include <string>

namespace quilld {

// The standard reason phrase of an HTTP status ("Conflict" for 409); "" for a
// status quilld never answers with.
inline std::string StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace quilld

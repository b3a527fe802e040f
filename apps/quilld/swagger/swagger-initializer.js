// quilld's API page: the document of this server, every operation collapsed.
// The validator badge is off, since it would send the document's address to
// another host; nothing else on the page reaches beyond this server.
//
// The document names the server's default address as its host; the page
// shows, and "Try it out" sends to, the address the page itself was loaded
// from, so that a server on another port is tried on that port. The host is
// put right in the document as it arrives, so the viewer loads it from its
// own address and shows that address, in the box and under the title alike.
window.onload = function () {
  const url = "http://127.0.0.1:{{PORT}}/swagger/doc.json";
  const ownHost = (res) => {
    if (!res || !res.ok || res.url !== url) return res;
    try {
      const doc = JSON.parse(res.text);
      if (doc && typeof doc === "object" && !Array.isArray(doc)) {
        doc.host = window.location.host;
        res.text = res.data = JSON.stringify(doc);
        res.body = doc;
      }
    } catch (e) {
      // Not JSON: the viewer reports the document as it came.
    }
    return res;
  };
  window.ui = SwaggerUIBundle({
    url: url,
    responseInterceptor: ownHost,
    dom_id: "#swagger-ui",
    deepLinking: true,
    docExpansion: "none",
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout",
  });
};

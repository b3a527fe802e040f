// quilld's API page: the document of this server, every operation collapsed.
// The validator badge is off, since it would send the document's address to
// another host; nothing else on the page reaches beyond this server.
//
// The document names the server's default address as its host; the page
// shows, and "Try it out" sends to, the address the page itself was loaded
// from, so that a server on another port is tried on that port.
const pageHost = {
  statePlugins: {
    spec: {
      wrapActions: {
        updateSpec: (updateSpec) => (text) => {
          try {
            const doc = JSON.parse(text);
            if (doc && typeof doc === "object" && !Array.isArray(doc)) {
              doc.host = window.location.host;
              return updateSpec(JSON.stringify(doc));
            }
          } catch (e) {
            // Not JSON: the page reports the document as it came.
          }
          return updateSpec(text);
        },
      },
    },
  },
};

window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "http://127.0.0.1:{{PORT}}/swagger/doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    docExpansion: "none",
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl, () => pageHost],
    layout: "StandaloneLayout",
  });
};

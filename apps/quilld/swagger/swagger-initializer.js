// quilld's API page: the document of this server, every operation collapsed.
// The validator badge is off, since it would send the document's address to
// another host; nothing else on the page reaches beyond this server.
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "http://127.0.0.1:{{PORT}}/swagger/doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    docExpansion: "none",
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout",
  });
};

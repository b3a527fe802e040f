// quilld's API page: the document of this server, every operation collapsed.
// The validator badge is off, since it would send the document's address to
// another host; nothing else on the page reaches beyond this server.
//
// The document names the server's default address as its host; the page
// shows, and "Try it out" sends to, the address the page itself was loaded
// from (the page fetches the document and hands the viewer its own copy), so that
// a server on another port is tried on that port.
window.onload = async function () {
  let url = "http://127.0.0.1:{{PORT}}/swagger/doc.json";
  try {
    const doc = await (await fetch(url)).json();
    if (doc && typeof doc === "object" && !Array.isArray(doc)) {
      doc.host = window.location.host;
      url = URL.createObjectURL(new Blob([JSON.stringify(doc)], { type: "application/json" }));
    }
  } catch (e) {
    // Not JSON, or not there: the page loads and reports the document as it comes.
  }
  window.ui = SwaggerUIBundle({
    url: url,
    dom_id: "#swagger-ui",
    deepLinking: true,
    docExpansion: "none",
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout",
  });
};

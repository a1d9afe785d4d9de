import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import { useManuscriptStore } from "./data/stores/manuscriptStore";
import { App } from "./workspace/App";

// The long-lived stores start once per page, before the first render, and each runs on by
// itself. If the manuscripts cannot be listed, `ready` stays false and the page stays
// blank: without its database there is nothing to show.
useManuscriptStore
  .getState()
  .init()
  .catch(() => undefined);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

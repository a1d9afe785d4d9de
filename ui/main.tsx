// First: the opening read goes out before the rest of the page is evaluated.
import { openingProjects } from "./data/openingReads";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import { useAssistantStore } from "./assistant/assistantStore";
import { useManuscriptStore } from "./data/stores/manuscriptStore";
import { App } from "./workspace/App";

// The long-lived stores start once per page, before the first render, and each runs on by
// itself. If the manuscripts cannot be listed, `ready` stays false and the page stays
// blank: without its database there is nothing to show. The assistant's start-up ends in its
// own state (ready or not, its error), so a rejection has nothing more to tell here.
useManuscriptStore
  .getState()
  .init(openingProjects)
  .catch(() => undefined);
useAssistantStore
  .getState()
  .init()
  .catch(() => undefined);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

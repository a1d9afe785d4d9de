// First: the opening read goes out before the rest of the page is evaluated.
import { openingProjects } from "./data/openingReads";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import { useAssistantStore } from "./assistant/assistantStore";
import { useManuscriptStore } from "./data/stores/manuscriptStore";
import { useUpdateStore } from "./updates/updateStore";
import { App } from "./app/App";

// The long-lived stores start once per page, before the first render, and each runs on by
// itself. If the manuscripts cannot be listed, `ready` stays false and the store keeps why:
// the root explains it instead of the workspace. The assistant's start-up ends in its own
// state (ready or not, its error), so a rejection has nothing more to tell here. The update
// store's start only sets its timers (in the desktop shell); each check catches and logs its
// own failure.
useManuscriptStore
  .getState()
  .init(openingProjects)
  .catch(() => undefined);
useAssistantStore
  .getState()
  .init()
  .catch(() => undefined);
useUpdateStore.getState().init();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

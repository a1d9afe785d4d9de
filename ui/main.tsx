import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";

function Root() {
  return <h1 className="wordmark">ardel</h1>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);

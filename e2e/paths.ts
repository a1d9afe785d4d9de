// Folders the end-to-end suites share.
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
/** The built page (`npx vite build`). */
export const DIST = path.join(REPO, "dist");
/** Screenshots and other artefacts that a run leaves for people to look at. */
export const RESULTS = path.join(REPO, "test-results");
/** Files the tests read (the novel in three forms), inside the repository. */
export const FIXTURES = path.join(REPO, "tests", "fixtures");
/** "Deux ans de vacances" as Markdown. */
export const NOVEL_MD = path.join(FIXTURES, "novel", "deux-ans-de-vacances.md");
/** The same novel as a Word document. */
export const NOVEL_DOCX = path.join(FIXTURES, "novel", "deux-ans-de-vacances.docx");

// The read the first screen waits for, started as soon as the script runs: the entry imports
// this module before anything else, so the database is opened and the manuscripts are listed
// while the rest of the page is still being evaluated and rendered. The manuscript store takes
// the answer when it starts (`init`), instead of asking again.

import type { Project } from "./records";
import { repo } from "./repo";

/** The manuscripts, as listed by the page's first query. */
export const openingProjects: Promise<Project[]> = repo.listProjects();
// A failure is the store's to report when it takes the answer; until then it is not lost.
openingProjects.catch(() => undefined);

// The rest of the page is evaluated once the answer is in: the read goes out at once, while
// the page's script would otherwise keep the thread busy, and the first render finds the list.
await openingProjects.catch(() => undefined);

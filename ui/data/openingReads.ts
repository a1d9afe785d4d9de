// The read the first screen waits for, sent the moment the page's script starts: the entry
// imports this module before anything else, and the rest of the page is evaluated once the
// answer is in. The database is thus opened and the manuscripts listed while nothing else
// holds the page, and the manuscript store takes this answer when it starts (`init`),
// instead of asking again.

import type { Project } from "./records";
import { repo } from "./repo";

/** The manuscripts, as listed by the page's first query. */
export const openingProjects: Promise<Project[]> = repo.listProjects();

// A failure is the store's to report when it takes the answer.
await openingProjects.catch(() => undefined);

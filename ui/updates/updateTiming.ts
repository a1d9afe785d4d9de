// When the page looks for updates and how long a restart waits before it saves. Kept apart
// so that the desktop tests wait on the same figures.

/** The first check, after the page starts. */
export const FIRST_CHECK_DELAY = 30_000;
/** Then one check every 6 hours, counted from the start. */
export const CHECK_INTERVAL = 360 * 60 * 1000;
/** Longer than the editor's autosave (700 ms) and the fields' report delay (500 ms). */
export const RESTART_DELAY = 1_500;

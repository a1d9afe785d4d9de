// Which desktop the page runs on: it picks the shortcut label shown to the writer
// (Cmd on macOS, Ctrl elsewhere) and the update path.

export type Platform = "macos" | "windows" | "other";

interface NavigatorLike {
  platform?: string;
  userAgentData?: { platform?: string };
}

/** The platform reported by the browser: the user-agent data's, else the navigator's. */
export function detectPlatform(nav: NavigatorLike | undefined = globalThis.navigator as NavigatorLike | undefined): Platform {
  const reported = (nav?.userAgentData?.platform || nav?.platform || "").toLowerCase();
  if (reported.includes("mac")) return "macos";
  if (reported.includes("win")) return "windows";
  return "other";
}

/** Computed once when the page loads. */
export const platform: Platform = detectPlatform();
export const isMac = platform === "macos";
/** The modifier key's name in shortcut hints. */
export const shortcutLabel = shortcutLabelFor(platform);

export function shortcutLabelFor(p: Platform): "Cmd" | "Ctrl" {
  return p === "macos" ? "Cmd" : "Ctrl";
}

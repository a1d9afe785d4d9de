import { htmlToText } from "../../data/text";

/** How long a version's preview may be before it is cut. */
export const PREVIEW_CHARS = 90;

const SNAPSHOT_DATE = new Intl.DateTimeFormat("fr-BE", {
  day: "2-digit",
  month: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** When a version was taken, as day/month hour:minute on a 24-hour clock ("03/03 09:05"). */
export function formatSnapshotDate(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : SNAPSHOT_DATE.format(date);
}

/**
 * The start of a version's text, read as the writer reads it (markup parsed, never
 * shown as markup, paragraphs and line breaks apart by one space): "vide" when there is
 * none, cut at 90 characters with "…".
 */
export function snapshotPreview(html: string): string {
  const text = htmlToText(html).replace(/\n+/g, " ").trim();
  if (!text) return "vide";
  const chars = Array.from(text);
  return chars.length > PREVIEW_CHARS ? chars.slice(0, PREVIEW_CHARS).join("") + "…" : text;
}

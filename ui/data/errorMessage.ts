/** The text of a failure as the writer reads it: an Error's message, a string as it is. */
export function errorMessage(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  return String(value);
}

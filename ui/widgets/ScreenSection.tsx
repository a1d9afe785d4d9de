import type { ReactNode } from "react";

export interface ScreenSectionProps {
  title: string;
  children?: ReactNode;
  /** Marks the section as a stop of the guided tour. */
  tour?: string;
}

/** A titled section of a screen, set apart from the previous one by a faint rule. */
export function ScreenSection({ title, children, tour }: ScreenSectionProps) {
  return (
    <section className="mt-14 border-t border-ink-12 pt-7" data-tour={tour}>
      <h2 className="eyebrow mb-5">{title}</h2>
      {children}
    </section>
  );
}

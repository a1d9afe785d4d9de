import type { ReactNode } from "react";

export interface SideListProps {
  children?: ReactNode;
  /** Shown instead of the children when not null. */
  empty: string | null;
  action: { label: string; onClick: () => void; disabled?: boolean };
}

/** The sidebar's list area of a view, with one action button below it. */
export function SideList({ children, empty, action }: SideListProps) {
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
        {empty !== null ? <p className="px-2 text-xs leading-relaxed text-ink-45">{empty}</p> : children}
      </div>
      <hr className="rule" />
      <div className="p-2">
        <button type="button" className="btn btn-secondary btn-compact w-full" onClick={action.onClick} disabled={action.disabled}>
          {action.label}
        </button>
      </div>
    </div>
  );
}

export interface SideListRowProps {
  label: string;
  aside: string;
  onClick: () => void;
  active?: boolean;
}

export function SideListRow({ label, aside, onClick, active = false }: SideListRowProps) {
  return (
    <button type="button" className={`row${active ? " is-active" : ""}`} onClick={onClick}>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {aside && <span className="max-w-[45%] shrink-0 truncate text-xs text-ink-45">{aside}</span>}
    </button>
  );
}

import type { HTMLAttributes } from "react";

import { cn } from "../lib/cn";

export interface PathTextProps extends HTMLAttributes<HTMLSpanElement> {
  path: string;
}

/**
 * A file system path in monospace that wraps only after a slash, so that a folder's name stays
 * whole on its line (a browser would break one at a hyphen or a space); a name wider than the
 * whole line is broken where it must.
 */
export function PathText({ path, className, ...props }: PathTextProps) {
  const parts = path
    .split("/")
    .map((part, i, all) => (i < all.length - 1 ? `${part}/` : part))
    .filter((part) => part !== "");
  return (
    <span className={cn("font-mono", className)} {...props}>
      {parts.map((part, i) => (
        <span key={i} className="inline-block max-w-full [overflow-wrap:anywhere]">
          {part}
        </span>
      ))}
    </span>
  );
}

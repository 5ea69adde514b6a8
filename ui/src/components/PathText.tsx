import { Fragment, type HTMLAttributes } from "react";

import { cn } from "../lib/cn";

export interface PathTextProps extends HTMLAttributes<HTMLSpanElement> {
  path: string;
}

/**
 * A file system path in monospace that wraps after a slash or at a space, so that a folder's
 * name stays whole; only a name wider than the line itself is broken.
 */
export function PathText({ path, className, ...props }: PathTextProps) {
  const parts = path
    .split("/")
    .map((part, i, all) => (i < all.length - 1 ? `${part}/` : part))
    .filter((part) => part !== "");
  return (
    <span className={cn("break-words font-mono", className)} {...props}>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </span>
  );
}

import type { HTMLAttributes } from "react";

import { cn } from "../lib/cn";

/** A screen's column of groups: 24 px apart, at a readable width in wide windows. */
export function PaneBody({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("mx-auto flex w-full max-w-[760px] flex-col gap-6", className)} {...props} />;
}

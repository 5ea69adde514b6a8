import { forwardRef, type ButtonHTMLAttributes } from "react";

import { cn } from "../lib/cn";

export type ButtonVariant = "default" | "secondary" | "outline" | "ghost" | "destructive" | "link";
export type ButtonSize = "sm" | "md" | "icon" | "icon-sm";

const VARIANTS: Record<ButtonVariant, string> = {
  default: "bg-brand text-brand-fg shadow-sm hover:bg-brand-strong active:brightness-95",
  secondary: "bg-control text-fg border border-border hover:bg-control-hover",
  outline: "bg-transparent text-fg border border-hairline hover:bg-hover",
  ghost: "bg-transparent text-fg hover:bg-hover",
  destructive: "bg-destructive text-white shadow-sm hover:brightness-110 active:brightness-95",
  link: "bg-transparent text-brand underline-offset-2 hover:underline px-0",
};

const SIZES: Record<ButtonSize, string> = {
  sm: "h-6 px-2.5 text-[12px] gap-1",
  md: "h-7 px-3 text-[13px] gap-1.5",
  icon: "h-7 w-7 justify-center",
  "icon-sm": "h-6 w-6 justify-center",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

/** A push button in the app's variants; type "button" unless given. */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "default", size = "md", className, type = "button", ...props },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      data-variant={variant}
      className={cn(
        "inline-flex shrink-0 select-none items-center whitespace-nowrap rounded-control font-medium",
        "transition-[background-color,filter,opacity] duration-[var(--dur-fast)] motion-safe-transition",
        "disabled:pointer-events-none disabled:opacity-45 [&_svg]:size-3.5 [&_svg]:shrink-0",
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...props}
    />
  );
});

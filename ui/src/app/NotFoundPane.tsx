import { ArrowLeft, Compass } from "lucide-react";
import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router-dom";

import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";
import { usePane } from "./PaneContext";

export const NOT_FOUND_TITLE = "Page Not Found";

/** What an address that matches no route shows: a calm note and the way back to Settings. */
export function NotFoundPane() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { setPane, reset } = usePane();
  useEffect(() => {
    setPane({ title: NOT_FOUND_TITLE, subtitle: "This address has no screen", rightAccessory: null });
    return reset;
  }, [setPane, reset]);
  return (
    <section data-screen="not-found" className="flex h-full min-h-[280px] items-center justify-center">
      <EmptyState
        icon={Compass}
        title="Nothing here"
        text={
          <>
            Orvix has no screen at <span className="font-mono text-[12px] text-fg">#{pathname}</span>.
          </>
        }
      >
        <Button variant="secondary" onClick={() => navigate("/settings", { replace: true })}>
          <ArrowLeft aria-hidden />
          Back to Settings
        </Button>
      </EmptyState>
    </section>
  );
}

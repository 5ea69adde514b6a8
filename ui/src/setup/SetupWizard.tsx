import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLocation, useNavigate } from "react-router-dom";

import { Dialog } from "../components/Dialog";
import { normalizeErrorText } from "../core/errors";
import { dispatchConfigChanged } from "../core/events";
import { ensureNotificationPermission } from "../core/notifications";
import { core } from "../core/requests";
import type { HotkeyAction, ModelsPageState, OnboardingStatus, PermissionKind } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";
import { useWindowActivity } from "../hooks/useWindowActivity";
import { requestHotkeyRecording } from "../hotkeys/pressable";
import { isMacPlatform, platformText } from "../lib/platform";
import { DoneStep } from "./DoneStep";
import { ModelStep } from "./ModelStep";
import { PermissionStep } from "./PermissionStep";
import { useModelInstall } from "./useModelInstall";
import { useStatusPolling, useWizardData } from "./useWizardData";
import {
  availableChoiceForModelId,
  currentWizardStep,
  holdShortcut,
  isChordedActivationKey,
  isPermissionStep,
  QWEN_CHOICE_ID,
  qwenRuntimeSupported,
  toggleShortcut,
} from "./wizard_model";

export const FOCUS_REFRESH_DELAY_MS = 250;


function qwenRuntimeReady(page: ModelsPageState | null, status: OnboardingStatus | null): boolean {
  const provider = page?.providers?.find((p) => p && (p as { id?: unknown }).id === "qwen") as
    | { runtime?: { available?: unknown } }
    | undefined;
  if (provider?.runtime?.available === true) return true;
  return (status as { sttProvider?: unknown } | null)?.sttProvider === "qwen" && status?.whisperReady === true;
}

function stopChordedActivation(event: KeyboardEvent) {
  if (isChordedActivationKey(event)) event.preventDefault();
}

export interface SetupWizardProps {
  /** What the page knows of the operating system (tests give their own). */
  platform?: string;
}

/**
 * The first-run wizard: the three permissions, a speech model and the shortcuts, over the whole
 * window until the core reports setup complete and the user presses the final button.
 */
export function SetupWizard({ platform = platformText() }: SetupWizardProps) {
  const data = useWizardData();
  const { status, config, modelsPage, loadStatus, loadConfig, loadModelsPage, acceptStatus, setConfig } = data;
  const mounted = useMountedRef();

  const mac = isMacPlatform(platform);
  const qwenSupported = qwenRuntimeSupported(platform, qwenRuntimeReady(modelsPage, status));
  const [selectedId, setSelectedId] = useState(QWEN_CHOICE_ID);
  const activeModelId = config?.activeSttModelId;
  useEffect(() => {
    if (typeof activeModelId === "string" && activeModelId) setSelectedId(activeModelId);
  }, [activeModelId]);
  const choice = availableChoiceForModelId(selectedId, qwenSupported);
  const [selecting, setSelecting] = useState(false);
  const selectingRef = useRef(false);
  const [selectionError, setSelectionError] = useState<string | null>(null);
  const step = currentWizardStep(data);
  const open = data.firstLoadDone && step !== null;
  const onInstalled = useCallback(() => {
    void loadModelsPage();
    void loadStatus({ includeConfig: true });
  }, [loadModelsPage, loadStatus]);
  // Read once the configuration says which model the step is about.
  const install = useModelInstall(choice, open && step === "model", onInstalled);
  const { reset: resetInstall, isInstalling, refresh: refreshInstall } = install;

  const [permissionBusy, setPermissionBusy] = useState<PermissionKind | null>(null);
  const [permissionError, setPermissionError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);

  // On mount: the status with the configuration, then the first load counts as done.
  useEffect(() => {
    void loadStatus({ includeConfig: true, markLoaded: true });
    void loadModelsPage();
  }, [loadStatus, loadModelsPage]);

  // The model step's install table is read at the same moments: a page left open wakes once per
  // poll, not twice.
  useStatusPolling(!status || !status.completed || install.installing, () => {
    void loadStatus({ includeConfig: false });
    refreshInstall();
  });

  // The wizard keeps the window on the Settings route while it is open.
  const { pathname } = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    if (open && !pathname.startsWith("/settings")) navigate("/settings", { replace: true });
  }, [open, pathname, navigate]);

  // Back from System Settings: the permission may have changed there.
  useWindowActivity(
    () => void loadStatus({ includeConfig: true }),
    FOCUS_REFRESH_DELAY_MS,
    open && isPermissionStep(step),
  );

  // Leaving the model step forgets its install; arriving at the done step rereads the shortcuts.
  const previousStep = useRef(step);
  useEffect(() => {
    const previous = previousStep.current;
    previousStep.current = step;
    if (previous === step) return;
    if (previous === "model") {
      resetInstall();
      selectingRef.current = false;
      setSelecting(false);
      setSelectionError(null);
    }
    if (step === "done") void loadConfig();
  }, [step, resetInstall, loadConfig]);

  const requestPermission = useCallback(
    async (kind: PermissionKind) => {
      setPermissionBusy(kind);
      setPermissionError(null);
      try {
        const answer = await core.requestPermission(kind);
        const next = await core.getOnboardingStatus();
        if (!mounted.current) return;
        acceptStatus(next);
        const granted = next?.permissions?.[kind] === true || answer?.after === "authorized";
        const blocked = answer?.before === "denied" || answer?.before === "restricted" || answer?.after === "restricted";
        if (!granted && blocked) core.openPermissionSettings(kind).catch(() => undefined);
      } catch (cause) {
        if (mounted.current) setPermissionError(normalizeErrorText(cause, "Could not request permission."));
      } finally {
        if (mounted.current) setPermissionBusy(null);
      }
    },
    [acceptStatus, mounted],
  );

  const openPermissionSettings = useCallback(
    async (kind: PermissionKind) => {
      setPermissionBusy(kind);
      setPermissionError(null);
      try {
        await core.openPermissionSettings(kind);
      } catch (cause) {
        if (mounted.current) setPermissionError(normalizeErrorText(cause, "Could not open System Settings."));
      } finally {
        if (mounted.current) setPermissionBusy(null);
      }
    },
    [mounted],
  );

  const chooseModel = useCallback(
    async (modelId: string) => {
      if (isInstalling() || selectingRef.current || modelId === choice.id) return;
      const previous = selectedId;
      setSelectedId(modelId);
      selectingRef.current = true;
      setSelecting(true);
      setSelectionError(null);
      try {
        const next = await core.setActiveSttModel(modelId);
        if (!mounted.current) return;
        setConfig(next);
        await Promise.all([loadModelsPage(), loadStatus({ includeConfig: false })]);
      } catch (cause) {
        if (!mounted.current) return;
        setSelectedId(previous);
        setSelectionError(normalizeErrorText(cause, "Could not update model selection."));
      } finally {
        selectingRef.current = false;
        if (mounted.current) setSelecting(false);
      }
    },
    [isInstalling, choice.id, selectedId, mounted, setConfig, loadModelsPage, loadStatus],
  );

  const runInstall = useCallback(() => {
    if (!selectingRef.current) void install.run();
  }, [install]);

  const startUsing = useCallback(async () => {
    if (starting) return false;
    setStarting(true);
    try {
      if (config?.clipboardFallbackWhenNoInputFocused) await ensureNotificationPermission().catch(() => false);
    } finally {
      dispatchConfigChanged();
      data.finish();
      setStarting(false);
    }
    return true;
  }, [starting, config, data]);

  // A shortcut this keyboard cannot press: the wizard ends and the hotkeys panel behind it records
  // another one.
  const recordAnother = useCallback(
    async (action: HotkeyAction) => {
      if (await startUsing()) requestHotkeyRecording(action);
    },
    [startUsing],
  );

  const sizeLabel = modelsPage?.models?.find((m) => m?.id === choice.id)?.sizeLabel || null;

  let card = null;
  if (step && isPermissionStep(step)) {
    card = (
      <PermissionStep
        key={step}
        kind={step}
        mac={mac}
        granted={status?.permissions?.[step] === true}
        inProgress={permissionBusy === step}
        error={permissionError}
        onRefresh={() => void loadStatus({ includeConfig: true })}
        onRequest={() => void requestPermission(step)}
        onOpenSettings={() => void openPermissionSettings(step)}
      />
    );
  } else if (step === "model") {
    card = (
      <ModelStep
        choice={choice}
        sizeLabel={sizeLabel}
        qwenSupported={qwenSupported}
        selecting={selecting}
        selectionError={selectionError}
        install={install}
        onChoose={(id) => void chooseModel(id)}
        onInstall={runInstall}
      />
    );
  } else if (step === "done") {
    card = (
      <DoneStep
        hold={holdShortcut(config, mac)}
        toggle={toggleShortcut(config, mac)}
        starting={starting}
        onStart={() => void startUsing()}
        onRecordAnother={(action) => void recordAnother(action)}
      />
    );
  }

  const pendingUpdate = status?.pendingUpdateVersion;
  return (
    <Dialog
      open={open}
      dismissible={false}
      hideHeader
      title="Setup Wizard"
      description="Complete microphone, accessibility, input monitoring, and speech model setup."
      maxWidth={660}
      className="p-7"
    >
      <div
        data-setup-wizard=""
        // Keydown decides a button's Enter (no keypress follows it) and Space (no click on keyup).
        onKeyDownCapture={stopChordedActivation}
        onKeyUpCapture={stopChordedActivation}
      >
        {card}
        {pendingUpdate && (
          <p className="mt-5 border-t border-hairline pt-3 text-[12px] text-muted" data-pending-update="">
            Update v{pendingUpdate} is staged and will apply after restart.
          </p>
        )}
      </div>
    </Dialog>
  );
}

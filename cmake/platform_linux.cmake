# Real Linux backends under src/platform/linux are added here, each only when its
# library is present, so the headless build always works.

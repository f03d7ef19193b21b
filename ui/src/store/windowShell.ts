// The desktop shell's window calls that the store makes: whether a window exists, and its
// always-on-top state.
import type { Bridge } from "../bridge";

export async function windowExists(bridge: Bridge, label: string): Promise<boolean> {
  const labels = await bridge.invoke<unknown>("plugin:window|get_all_windows");
  return Array.isArray(labels) && labels.includes(label);
}

export function setWindowAlwaysOnTop(bridge: Bridge, label: string, value: boolean): Promise<unknown> {
  return bridge.invoke("plugin:window|set_always_on_top", { label, value });
}

// Framework keys go through the same host object as the program's commands; a failure
// always reaches the caller as its message text.
import * as core from "../core";

export function call<T>(key: string, args?: Record<string, unknown>): Promise<T> {
  return core.invoke<T>(key, args).catch((e: unknown) => {
    throw core.errorText(e);
  });
}

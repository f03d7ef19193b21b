// Operating-system information. On this build the type is "linux".
import { call } from "./call";

export type OsType = "linux" | "windows" | "macos" | "ios" | "android";

export const type = () => call<OsType>("plugin:os|os_type");
export const platform = () => call<string>("plugin:os|platform");
export const family = () => call<string>("plugin:os|family");
export const arch = () => call<string>("plugin:os|arch");
export const version = () => call<string>("plugin:os|version");
export const exeExtension = () => call<string>("plugin:os|exe_extension");
export const locale = () => call<string | null>("plugin:os|locale");

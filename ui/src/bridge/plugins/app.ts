// The application's own name and version ("MELODRIFT BETA", "0.9.3").
import { call } from "./call";

export const getName = () => call<string>("plugin:app|name");
export const getVersion = () => call<string>("plugin:app|version");

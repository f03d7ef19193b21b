// The SQL bridge: read-only queries with bound parameters on a database opened by its
// connection string ("sqlite:" and a path; relative paths lie in the program's data folder).
import { call } from "./call";

export type SqlValue = null | boolean | number | string | SqlValue[] | { [key: string]: SqlValue };
export type Row = Record<string, unknown>;

export class Database {
  private constructor(readonly path: string) {}

  static async load(connection: string): Promise<Database> {
    return new Database(await call<string>("plugin:sql|load", { db: connection }));
  }

  // Values bind in order to $1 / ?1, $2 / ?2 ...; a statement that writes is refused.
  select<T = Row[]>(query: string, values: SqlValue[] = []): Promise<T> {
    return call<T>("plugin:sql|select", { db: this.path, query, values });
  }

  close(): Promise<boolean> {
    return call<boolean>("plugin:sql|close", { db: this.path });
  }
}

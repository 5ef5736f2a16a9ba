// Answers can come back out of order: a request takes a number, and only the answer to the
// latest number is kept.

/** Hands out numbers for requests so that only the answer to the latest one is taken. */
export class Latest {
  private last = 0
  next(): number {
    this.last += 1
    return this.last
  }
  /** Whether `ticket` is still the latest request. */
  holds(ticket: number): boolean {
    return ticket === this.last
  }
  /** Drops whatever is in flight. */
  forget(): void {
    this.last += 1
  }
}

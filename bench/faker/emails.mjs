// The comparison job: N unique e-mail addresses from faker-js, one per line on standard output.
import { faker } from '@faker-js/faker';

const count = Number(process.argv[2] ?? 1000000);
const seen = new Set();
const lines = [];
while (seen.size < count) {
  const email = faker.internet.email();
  if (!seen.has(email)) {
    seen.add(email);
    lines.push(email);
  }
}
process.stdout.write(lines.join('\n') + '\n');

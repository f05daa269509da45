#!/usr/bin/python3
"""Python Faker's fake.email() kept unique by a set and retries, as a test suite would do it:
up to COUNT addresses or until SECONDS have passed. Prints how many it made and in how long.

    bench/faker_unique.py 1000000 120
"""

import sys
import time

from faker import Faker

count, cap = int(sys.argv[1]), float(sys.argv[2])
fake = Faker()
fake.seed_instance(1)
seen = set()
retries = 0
start = time.monotonic()
while len(seen) < count:
    address = fake.email()
    if address.lower() in seen:
        retries += 1
    else:
        seen.add(address.lower())
    if len(seen) % 1000 == 0 and time.monotonic() - start > cap:
        break
print(f"{len(seen)} {time.monotonic() - start:.2f} {retries}")

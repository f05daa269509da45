#!/bin/sh
# The container's command in each pod of the Indexed Job (job.yaml): the pod of index K writes
# shard K of 4 to the shared volume. The file appears only once the shard is complete, and a
# retried pod writes the same bytes again (--seed).
set -eu
shards=4
exec corvane -c 1000000000 -n /opt/corvane/data/names-en.txt \
  -d /opt/corvane/data/domains.txt --name-model letters --seed 1 --memory 4G \
  --shard "${JOB_COMPLETION_INDEX}/${shards}" -q -o "/out/shard-${JOB_COMPLETION_INDEX}.txt"

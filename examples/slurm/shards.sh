#!/bin/bash
# A billion addresses as a Slurm job array of 4 tasks: `sbatch shards.sh`. Each task gets its
# index in SLURM_ARRAY_TASK_ID and writes that shard; corvane uses the processors the task is
# given. A task that asks for more --cpus-per-task than a node has never starts there (it stays
# pending): ask for what your nodes have (`sinfo -o '%n %c'`). A retried task rewrites its own
# file only, and with --seed the same bytes.
#SBATCH --job-name=corvane-shards
#SBATCH --array=0-3
#SBATCH --cpus-per-task=4
#SBATCH --mem=6G
#SBATCH --output=corvane-%A-%a.log
set -euo pipefail
shards=4
mkdir -p out
corvane -c 1000000000 -n data/names-en.txt -d data/domains.txt --name-model letters \
  --seed 1 --memory 4G --shard "${SLURM_ARRAY_TASK_ID}/${shards}" -q \
  -o "out/shard-${SLURM_ARRAY_TASK_ID}.txt"

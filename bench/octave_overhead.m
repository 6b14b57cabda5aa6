% The Octave modules' own time, by hand in octave-cli with the module
% folder on the path:
%   octave-cli --no-gui --norc --path build/release/matlab bench/octave_overhead.m
% 1. kestrum on a generated LP with 10^6 nonzeros: wall time minus
%    result.runtime is the conversion both ways (goal: at most 0.5 s and at
%    most 25% of the library's time).
% 2. The cost of the log's pause after every line, on a MIP that logs
%    about 1000 lines: the same solve with output on and with output off.
rand('seed', 1);
m_rows = 20000; n_cols = 50000; per_col = 20;
% Column j has its entries in the rows offset_j + 997 k (mod m_rows), k = 0 .. 19:
% distinct rows, 10^6 entries in all, generated without a loop.
rows_ = mod(randi(m_rows, 1, n_cols) + 997 * (0:per_col - 1)', m_rows) + 1;
cols_ = repmat(1:n_cols, per_col, 1);
lp.A = sparse(rows_(:), cols_(:), 1 + rand(numel(rows_), 1), m_rows, n_cols);
printf('LP generated\n'); fflush(stdout);
lp.obj = -rand(1, n_cols); lp.rhs = 10 * ones(m_rows, 1); lp.ub = ones(n_cols, 1);
t = tic; r = kestrum(lp, struct('OutputFlag', 0, 'TimeLimit', 600)); wall = toc(t);
printf('LP %d x %d, %d nonzeros: status %s, wall %.3f s, library %.3f s, module %.3f s (%.1f%%)\n', ...
       m_rows, n_cols, nnz(lp.A), r.status, wall, r.runtime, wall - r.runtime, ...
       100 * (wall - r.runtime) / r.runtime);

% The pause after every log line.  One MIP log has a few dozen lines (node
% lines come at most once per DisplayInterval second), so the MIP is solved
% again until its logs add up to at least 1000 lines: once printed through
% the module (mexPrintf and "pause(0.001);" per line), once with
% LogToConsole 0, where the library writes the same lines and the module
% drops them at once.  The difference per line is the cost of printing and
% pausing.
rand('seed', 7); k = 30;
mip.A = sparse(round(10 * rand(12, k)) + 1); mip.obj = -round(10 * rand(1, k)) - 1;
mip.rhs = 25 * ones(12, 1); mip.vtype = 'I'; mip.ub = 3 * ones(k, 1);
p = struct('Threads', 1, 'TimeLimit', 60, 'Seed', 1);
out = evalc('r1 = kestrum(mip, p);');
per_solve = numel(strfind(out, "\n"));
solves = ceil(1000 / per_solve);
t = tic;
for i = 1:solves, out = evalc('r1 = kestrum(mip, p);'); end
on = toc(t);
q = p; q.LogToConsole = 0;
t = tic;
for i = 1:solves, r0 = kestrum(mip, q); end
off = toc(t);
lines = solves * per_solve;
printf('MIP log: %d solves of %d lines (%d lines, status %s, %d nodes), wall printed %.3f s, dropped %.3f s\n', ...
       solves, per_solve, lines, r1.status, r1.nodecount, on, off);
printf('  print and pause: %.3f s in all, %.3f ms per line\n', on - off, 1000 * (on - off) / lines);

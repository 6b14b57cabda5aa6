% Cases of the solve module; exits non-zero on the first failure.
1;
function lp = small_lp()
  lp.A = sparse([6 4; 1 2]); lp.obj = [-5 -4]; lp.rhs = [24 6];
end
quiet = struct('OutputFlag', 0);

% An LP: the optimum, the point, the field order.
m = small_lp();
r = kestrum(m, quiet);
ksm_check(strcmp(r.status, 'OPTIMAL'), 'status %s', r.status);
ksm_check(abs(r.objval + 21) <= 1e-6 * 21, 'objval %g', r.objval);
ksm_check(norm(r.x - [3; 1.5]) <= 1e-6, 'x');
ksm_check_feasible(m, r.x, 1e-6);
ksm_check(r.versioninfo.major == 14, 'major');
f = fieldnames(r);
head = {'status'; 'versioninfo'; 'runtime'; 'work'; 'memused'; 'maxmemused'; 'objval'; 'x'; ...
        'slack'; 'pi'; 'rc'; 'vbasis'; 'cbasis'};
ksm_check(isequal(f(1:numel(head)), head), 'field order: %s', strjoin(f', ' '));
ksm_check(!isfield(r, 'pool'), 'an LP has no pool');

% A MIP: objective, pool and gap, a feasible integral point.
m.vtype = 'II';
r = kestrum(m, quiet);
ksm_check(abs(r.objval + 20) <= 1e-6 * 20, 'MIP objval %g', r.objval);
ksm_check(isfield(r, 'pool') && isfield(r, 'mipgap'), 'pool and mipgap');
ksm_check(r.objbound <= r.objval + 1e-6, 'objbound above objval');
ksm_check_feasible(m, r.x, 1e-6);
ksm_check(all(size(r.pool(1).poolnx) == [2 1]), 'poolnx shape');

% Maximisation and the objective constant.
mx = small_lp(); mx.obj = [5 4]; mx.modelsense = 'Max'; mx.objcon = 2;
r = kestrum(mx, quiet);
ksm_check(abs(r.objval - 23) <= 1e-6 * 23, 'max objval %g', r.objval);

% Version only: no environment, no model read.
v = kestrum(struct('x', 1), struct('versiononly', 1));
ksm_check(isequal(fieldnames(v), {'status'; 'versioninfo'; 'runtime'}), 'version-only fields');
ksm_check(strcmp(v.status, '') && v.runtime == 0 && v.versioninfo.major == 14, 'version only');
r = kestrum(small_lp(), struct('VersionOnly', 1, 'OutputFlag', 0));
ksm_check(strcmp(r.status, 'OPTIMAL'), 'two fields with versiononly solve');

% Bad input: identifier and message.
bad = small_lp(); bad.sense = 'a';
noA = struct('obj', 1);
emptyobj = small_lp(); emptyobj.obj = [];
gmax = small_lp(); gmax.genconmax = [];
oc = small_lp(); oc.objcon = [];
vb = small_lp(); vb.vbasis = [1e10 0]; vb.cbasis = [0 0];
vn = small_lp(); vn.varnames = {'x', 3};
cases = {
  @() kestrum(1), 'result = kestrum(model, params)';
  @() kestrum(noA), 'model must have a field ''A''';
  @() kestrum(bad), 'model.sense is not ''<'', ''='', or ''>''';
  @() kestrum(emptyobj), 'Incorrect size(model.obj)';
  @() kestrum(small_lp(), struct('Foo', 1)), 'Invalid parameter ''Foo''';
  @() kestrum(small_lp(), struct('TimeLimit', 'x')), 'params.TimeLimit must be a scalar';
  @() kestrum(small_lp(), struct('Threads', NaN)), 'params.Threads must be a scalar';
  @() kestrum(small_lp(), struct('LogFile', 3)), 'params.LogFile must be a string';
  @() kestrum(small_lp(), 5), 'params must be a struct';
  @() kestrum(gmax), 'model.genconmax must be a non-empty struct array.';
  @() kestrum(oc), 'model.objcon must be a double scalar';
  @() kestrum(vb), 'model.vbasis must be a dense double vector';
  @() kestrum(vn), 'model.varnames{2} must be of type char';
};
for i = 1:rows(cases)
  ksm_expect_error(cases{i, 1}, 'kestrum:BadInput', cases{i, 2});
end

% A library failure.
ksm_expect_error(@() kestrum(small_lp(), struct('FeasibilityTol', 5)), 'kestrum:Error', ...
                 'Kestrum error 10008:');

% The deprecation warning of a function constraint, once, and the build goes on.
g = small_lp(); g.A = sparse([6 4 0; 1 2 0]); g.obj = [-5 -4 0]; g.ub = [10 10 10]; g.lb = [0 0 -1];
g.genconsin = struct('xvar', 1, 'yvar', 3);
lastwarn('');
% The warning comes from the build; the global search then solves the
% model, whose z = sin(x) column costs nothing.
r = kestrum(g, quiet);
ksm_check(strcmp(r.status, 'OPTIMAL'), 'status %s', r.status);
ksm_check(abs(r.objval + 21) < 1e-6, 'objval %g', r.objval);
ksm_check(abs(r.x(3) - sin(r.x(1))) < 1e-5, 'z %g at x %g', r.x(3), r.x(1));
[msg, id] = lastwarn();
ksm_check(strcmp(id, 'kestrum:Deprecated'), 'warning id %s', id);
ksm_check(!isempty(strfind(msg, 'Using general function constraints (SIN) is deprecated. Please use nonlinear constraints instead.')), 'warning text %s', msg);

% Int parameters: clamped to [-2e9, 2e9] and truncated; the range error
% of the library shows the value it was given.
ksm_expect_error(@() kestrum(small_lp(), struct('Threads', 3e9)), 'kestrum:Error', ...
                 'to value 2000000000');
ksm_expect_error(@() kestrum(small_lp(), struct('Method', -5.7)), 'kestrum:Error', ...
                 'to value -5 ');
r = kestrum(small_lp(), struct('OutputFlag', 0, 'SolutionLimit', 3e9));
ksm_check(strcmp(r.status, 'OPTIMAL'), 'a clamped limit is accepted');

% Output off: no log line at all.
out = evalc('kestrum(small_lp(), struct(''OutputFlag'', 0));');
ksm_check(isempty(out), 'OutputFlag 0 printed: %s', out);
out = evalc('kestrum(small_lp(), struct(''LogToConsole'', 0));');
ksm_check(isempty(out), 'LogToConsole 0 printed: %s', out);

% A long log-file name is taken whole.
% The name is built on a short temporary base so its length does not
% depend on where the build tree lies.
base = tempname();
d = fullfile(base, repmat('d', 1, 120), repmat('e', 1, 120));
mkdir(d);
logname = fullfile(d, [repmat('f', 1, 300 - numel(d) - 5) '.log']);
ksm_check(numel(logname) == 300, 'log name length %d', numel(logname));
kestrum(small_lp(), struct('OutputFlag', 0, 'LogFile', logname));
ksm_check(exist(logname, 'file') == 2, 'log file under the full name');
confirm_recursive_rmdir(false); rmdir(base, 's');

% A MIP on 8 threads with output: only the module thread's lines, and it completes.
k = 30; rand('seed', 7);
mip.A = sparse(round(10 * rand(12, k)) + 1); mip.obj = -round(10 * rand(1, k)) - 1;
mip.rhs = 25 * ones(12, 1); mip.vtype = 'I'; mip.ub = 3 * ones(k, 1);
out = evalc('r8 = kestrum(mip, struct(''Threads'', 8, ''Seed'', 1));');
ksm_check(strcmp(r8.status, 'OPTIMAL'), 'threaded MIP status %s', r8.status);
ksm_check_feasible(mip, r8.x, 1e-6);
r8b = kestrum(mip, struct('Threads', 8, 'Seed', 1, 'OutputFlag', 0));
ksm_check(r8b.nodecount == r8.nodecount && r8b.itercount == r8.itercount && ...
          r8b.objval == r8.objval && r8b.work == r8.work, 'threaded MIP is deterministic');
ksm_check(!isempty(strfind(out, 'Optimal solution found')), 'threaded MIP log');

% No environment left behind: the resident size stays flat over 200 calls,
% one of them failing after the params were read.
function kb = rss_kb()
  t = fileread('/proc/self/status');
  kb = str2double(regexp(t, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end
for i = 1:20, kestrum(small_lp(), quiet); end
before = rss_kb();
for i = 1:200
  if i == 100
    try, kestrum(emptyobj, quiet); catch, end
  else
    kestrum(small_lp(), quiet);
  end
end
grown = rss_kb() - before;
ksm_check(grown < 8192, 'memory grew by %d kB over 200 calls', grown);
disp('kestrum_test passed');
